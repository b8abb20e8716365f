// stderr_capture.h — standard error into a temporary file while an object lives,
// so a test can read the program's diagnostic lines.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        file_ = std::tmpfile();
        if (file_) dup2(fileno(file_), STDERR_FILENO);
    }
    ~StderrCapture() {
        restore();
        if (file_) std::fclose(file_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written so far; stops the capture.
    std::string text(void) {
        restore();
        std::string s;
        if (!file_) return s;
        std::rewind(file_);
        char buf[256];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) s.append(buf, n);
        return s;
    }

    // The lines that begin with `prefix`, without their line feeds; stops the capture.
    std::vector<std::string> lines(const char* prefix) {
        std::vector<std::string> out;
        std::string all = text();
        size_t at = 0;
        while (at < all.size()) {
            size_t end = all.find('\n', at);
            std::string line = all.substr(at, end == std::string::npos ? std::string::npos : end - at);
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return out;
    }

private:
    void restore(void) {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    int saved_ = -1;
    FILE* file_ = nullptr;
};

// Standard error into a named file from start() to stop(), readable all the
// while: for reader threads whose lines a test waits for as they come.
class StderrToFile {
public:
    void start(const std::string& file) {
        path_ = file;
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    std::string text(void) const {
        std::string s;
        FILE* f = std::fopen(path_.c_str(), "rb");
        if (!f) return s;
        char buf[512];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
        std::fclose(f);
        return s;
    }
    void stop(void) {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }

private:
    std::string path_;
    int saved_ = -1;
};
