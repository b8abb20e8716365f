// numbered.cpp — the names of the files the program makes for the user to keep
// (FM-1 takes, resamples, bounces, stems folders): FOLDER/PREFIX-NNN.EXT, the
// first number from 001 that no file has, so nothing the user kept is ever
// written over while a number is left.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/engine.h"

namespace {

constexpr int LAST_NUMBER = 999;  // the "%03d" of the names

}  // namespace

int file_next_number(char* path, int size, const char* folder, const char* prefix, const char* ext) {
    for (int i = 1;; i++) {
        // (no extension: a folder's name, as the stems' are)
        int n = ext[0] ? std::snprintf(path, static_cast<size_t>(size), "%s/%s-%03d.%s", folder, prefix, i, ext)
                       : std::snprintf(path, static_cast<size_t>(size), "%s/%s-%03d", folder, prefix, i);
        // A cut name would be some other file: none is given rather than that one.
        if (n < 0 || n >= size) {
            if (size > 0) path[0] = '\0';
            errno = ENAMETOOLONG;
            return 0;
        }
        // With every number taken the last is written over: the newest file
        // is kept rather than refused.
        if (i == LAST_NUMBER) return i;
        file_work();
        if (access(path, F_OK) != 0) return i;
    }
}

int file_numbered(char* path, int size, const char* folder, const char* prefix, const char* ext) {
    char above[sizeof(WriteFile::target)];
    std::snprintf(above, sizeof above, "%s", folder);
    char* slash = std::strrchr(above, '/');
    file_work();
    // Ones that exist already are fine; the write says what else went wrong.
    if (slash && slash != above) {
        *slash = '\0';
        mkdir(above, 0755);
    }
    mkdir(folder, 0755);
    return file_next_number(path, size, folder, prefix, ext);
}
