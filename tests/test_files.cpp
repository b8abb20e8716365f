// test_files.cpp — the files the program makes for the user to keep: the first
// free numbered name in a folder tree as it is found on the card, and the WAV
// writer, streamed or whole, that never leaves a cut-off file.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "temp_tree.h"

// Each case is a folder as found (missing, or holding some names) and the name
// the next file gets; the folder and the one holding it are made when missing.
TEST(Files, ANumberedNameIsTheFirstFreeOne) {
    const struct {
        const char* what;
        bool folder_there;
        std::vector<std::string> there;  // files in the folder beforehand
        const char* made;
    } cases[] = {
        {"no folder at all", false, {}, "take-001.wav"},
        {"an empty folder", true, {}, "take-001.wav"},
        {"the first two taken", true, {"take-001.wav", "take-002.wav"}, "take-003.wav"},
        {"a gap is filled", true, {"take-001.wav", "take-003.wav"}, "take-002.wav"},
        {"others' names and extensions count for nothing", true, {"take-001.txt", "res-001.wav", "take-1.wav"},
         "take-001.wav"},
        {"a folder of that name is taken too", true, {"take-001.wav/"}, "take-002.wav"},
    };
    for (const auto& c : cases) {
        TempTree tree;
        if (c.folder_there) tree.dir("samples/takes");
        for (const std::string& f : c.there) {
            if (f.back() == '/') tree.dir("samples/takes/" + f.substr(0, f.size() - 1));
            else tree.text("samples/takes/" + f, "x");
        }
        std::string folder = tree.at("samples/takes");
        char path[700];
        int n = file_next_number(path, sizeof path, folder.c_str(), "take", "wav");
        EXPECT_EQ(std::string(path), folder + "/" + c.made) << c.what << ": looking makes nothing";
        EXPECT_EQ(tree.exists("samples"), c.folder_there) << c.what;
        EXPECT_EQ(file_numbered(path, sizeof path, folder.c_str(), "take", "wav"), n) << c.what;
        EXPECT_EQ(std::string(path), folder + "/" + c.made) << c.what;
        EXPECT_EQ(n, std::stoi(std::string(c.made).substr(5, 3))) << c.what;
        EXPECT_TRUE(tree.exists("samples/takes")) << c.what;
    }
}

// With every number taken the last one is given, to be written over; a name
// that does not fit is no name at all, never a shortened one.
TEST(Files, ANumberedNameAtTheEndsOfItsRange) {
    TempTree tree;
    tree.dir("full");
    for (int i = 1; i <= 999; i++) {
        char name[32];
        std::snprintf(name, sizeof name, "full/b-%03d.wav", i);
        tree.text(name, "");
    }
    char path[700];
    EXPECT_EQ(file_numbered(path, sizeof path, tree.at("full").c_str(), "b", "wav"), 999);
    EXPECT_EQ(std::string(path), tree.at("full/b-999.wav"));

    std::string folder = tree.at("short");
    size_t fits = folder.size() + std::string("/b-001.wav").size() + 1;
    std::vector<char> small(fits);
    EXPECT_EQ(file_numbered(small.data(), static_cast<int>(fits), folder.c_str(), "b", "wav"), 1);
    errno = 0;
    EXPECT_EQ(file_numbered(small.data(), static_cast<int>(fits) - 1, folder.c_str(), "b", "wav"), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_STREQ(small.data(), "");
}

namespace {

// Names in `dir`, "." and ".." left out.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// A file streamed in stretches of any size is the file written in one call,
// for either format and any width: the header's lengths are those of the
// frames added, whatever the stretches were.
TEST(Files, AStreamedWavIsTheWavWrittenWhole) {
    const struct {
        int bits, channels, frames;
    } cases[] = {{16, 2, 3000}, {16, 1, 1}, {16, 1, 0}, {32, 1, 2049}, {32, 2, 700}};
    TempTree tree;
    for (const auto& c : cases) {
        int width = c.bits / 8 * c.channels;
        std::vector<unsigned char> frames(static_cast<size_t>(width) * c.frames);
        for (size_t i = 0; i < frames.size(); i++) frames[i] = static_cast<unsigned char>(i * 7 + i / 300);
        std::string whole = tree.at("whole.wav");
        ASSERT_EQ(wav_write_frames(whole.c_str(), frames.data(), c.frames, c.channels, c.bits), 1);
        std::string want = slurp(whole);
        size_t head = c.bits == 32 ? WAV_F32_HEADER_BYTES : WAV_S16_HEADER_BYTES;
        ASSERT_EQ(want.size(), head + frames.size());
        auto le32 = [&](size_t at) {
            uint32_t v = 0;
            for (int i = 3; i >= 0; i--) v = v << 8 | static_cast<unsigned char>(want[at + i]);
            return v;
        };
        EXPECT_EQ(le32(4), want.size() - 8) << "the RIFF size";
        EXPECT_EQ(le32(head - 4), frames.size()) << "the data chunk's size";
        EXPECT_EQ(want.substr(head), std::string(frames.begin(), frames.end()));
        for (int stretch : {1, 7, 512}) {
            std::string file = tree.at("streamed.wav");
            WavFile w;
            ASSERT_EQ(wav_begin(&w, file.c_str(), c.channels, c.bits), 1);
            for (int at = 0; at < c.frames; at += stretch) {
                int n = std::min(stretch, c.frames - at);
                ASSERT_EQ(wav_add(&w, frames.data() + static_cast<size_t>(at) * width, n), 1);
            }
            ASSERT_EQ(wav_finish(&w), 1);
            EXPECT_TRUE(slurp(file) == want) << c.bits << "-bit x" << c.channels << ", " << c.frames
                                             << " frames in stretches of " << stretch;
        }
    }
    EXPECT_EQ(names_in(tree.root()), (std::vector<std::string>{"streamed.wav", "whole.wav"}));
}

// What is already under the name stays until a new file is whole: a stream
// dropped part way, or a card too full for the file, leaves the old file as it
// was and no temporary file beside it.
TEST(Files, AWavThatIsNotWholeNeverReplacesTheOldOne) {
    TempTree tree;
    std::string file = tree.at("kept.wav");
    tree.text("kept.wav", "the user's own file");
    std::vector<int16_t> frames(20000, 1234);

    WavFile w;
    ASSERT_EQ(wav_begin(&w, file.c_str(), 2, 16), 1);
    ASSERT_EQ(wav_add(&w, frames.data(), 5000), 1);
    wav_abandon(&w);
    EXPECT_EQ(slurp(file), "the user's own file");
    EXPECT_EQ(names_in(tree.root()), std::vector<std::string>{"kept.wav"});

    pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{4000, 4000};
        setrlimit(RLIMIT_FSIZE, &lim);
        int ok = wav_write_s16(file.c_str(), frames.data(), 10000, 2);
        _exit(ok == 0 && errno == EFBIG ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write failed, saying why";
    EXPECT_EQ(slurp(file), "the user's own file");
    EXPECT_EQ(names_in(tree.root()), std::vector<std::string>{"kept.wav"});

    // A numbered write takes the next name and leaves the others alone.
    char path[700];
    EXPECT_EQ(wav_write_numbered(path, sizeof path, tree.root().c_str(), "kept", frames.data(), 10, 1, 16), 1);
    EXPECT_EQ(std::string(path), tree.at("kept-001.wav"));
    EXPECT_EQ(slurp(path).size(), WAV_S16_HEADER_BYTES + 20u);
    EXPECT_EQ(names_in(tree.root()), (std::vector<std::string>{"kept-001.wav", "kept.wav"}));
}
