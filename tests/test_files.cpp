// test_files.cpp — the files the program makes for the user to keep: the first
// free numbered name in a folder tree as it is found on the card.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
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
