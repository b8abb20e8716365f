// temp_tree.h — real folders and files for the tests that read the card (and
// the soak): a private directory per test, small text files and hand-made WAV
// files. No gtest here, so programs of their own can use it too.
#pragma once

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// A fresh directory under the temporary directory, removed with all it holds;
// `name` begins its name, so a folder left behind says whose it was.
class TempTree {
public:
    explicit TempTree(const char* name = "tumble-ui") {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
        char buf[512];
        std::snprintf(buf, sizeof buf, "%s", pattern.c_str());
        root_ = mkdtemp(buf) ? buf : "";
    }
    ~TempTree() {
        if (!root_.empty()) nftw(root_.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return root_; }
    std::string at(const std::string& rel) const { return root_ + "/" + rel; }

    // Every folder of `rel` that is missing, like mkdir -p.
    void dir(const std::string& rel) const {
        std::string p = root_;
        size_t from = 0;
        while (from <= rel.size()) {
            size_t slash = rel.find('/', from);
            if (slash == std::string::npos) slash = rel.size();
            p += "/" + rel.substr(from, slash - from);
            mkdir(p.c_str(), 0755);
            from = slash + 1;
        }
    }
    void text(const std::string& rel, const std::string& content) const {
        FILE* f = std::fopen(at(rel).c_str(), "wb");
        if (!f) return;
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
    }
    // A mono 16-bit PCM WAV file at 44100 Hz holding `frames` frames of a ramp,
    // header written field by field so the test does not lean on the writer
    // under test.
    void wav(const std::string& rel, int frames = 441) const {
        FILE* f = std::fopen(at(rel).c_str(), "wb");
        if (!f) return;
        uint32_t data_bytes = static_cast<uint32_t>(frames) * 2;
        auto u32 = [f](uint32_t v) {
            for (int i = 0; i < 4; i++) std::fputc(static_cast<int>((v >> (8 * i)) & 0xff), f);
        };
        auto u16 = [f](uint16_t v) {
            std::fputc(v & 0xff, f);
            std::fputc(v >> 8, f);
        };
        std::fputs("RIFF", f);
        u32(36 + data_bytes);
        std::fputs("WAVEfmt ", f);
        u32(16);      // size of the format chunk
        u16(1);       // PCM
        u16(1);       // mono
        u32(44100);   // frames per second
        u32(44100 * 2);
        u16(2);       // bytes per frame
        u16(16);      // bits per sample
        std::fputs("data", f);
        u32(data_bytes);
        for (int i = 0; i < frames; i++) u16(static_cast<uint16_t>(static_cast<int16_t>(i * 30000LL / frames)));
        std::fclose(f);
    }
    int exists(const std::string& rel) const {
        struct stat st;
        return stat(at(rel).c_str(), &st) == 0;
    }

private:
    static int remove_one(const char* p, const struct stat*, int, struct FTW*) { return remove(p); }
    std::string root_;
};

// A file's bytes; empty when it cannot be read.
inline std::string slurp(const std::string& file) {
    std::string s;
    if (FILE* f = std::fopen(file.c_str(), "rb")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

// A fresh folder that stays until the test binary ends, for tests that only
// need a path (the trees are removed as the program exits).
inline std::string temp_dir(void) {
    static std::vector<std::unique_ptr<TempTree>> trees;
    trees.push_back(std::make_unique<TempTree>());
    return trees.back()->root();
}
