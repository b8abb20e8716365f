// test_choke_ui.cpp — the pad sheet's edit tab sets a pad's choke group with
// START, shows it under the rows while the pad is in one, and the project
// keeps it.
#include <string>

#include "fixture.h"
#include "ui_fixture.h"

namespace {

class ChokeUi : public UiTest {
protected:
    // Pixels of `s` at (x, y), scale 2, that disagree with the font in `colour`.
    int text_misses(int x, int y, int colour, const char* s) const {
        int misses = 0;
        for (int c = 0; s[c]; c++) {
            const unsigned char* g = FONT[s[c] - 32];
            for (int i = 0; i < 10; i++)
                for (int j = 0; j < 14; j++) {
                    bool lit = g[i / 2] >> (j / 2) & 1;
                    if (lit != (pixel(x + 12 * c + i, y + j) == colour)) misses++;
                }
        }
        return misses;
    }
    // INK pixels in the spot under the rows where the group shows.
    int ink_under_rows(void) const {
        int n = 0;
        for (int y = 334; y < 360; y++)
            for (int x = 80; x < 560; x++) n += pixel(x, y) == INK;
        return n;
    }
};

TEST_F(ChokeUi, StartInTheEditTabWalksTheGroupsAndTheSheetAndProjectShowIt) {
    tap(BTN_RIGHT, {BTN_SELECT});  // pad A2's sheet
    ASSERT_EQ(browse_pad, 1);
    if (pad_tab == 0) tap(BTN_R1);
    ASSERT_EQ(pad_tab, 1);
    frame();
    EXPECT_EQ(ink_under_rows(), 0) << "a pad in no group shows nothing there";

    const char* const shown[] = {"CHOKE GROUP 1", "CHOKE GROUP 2", "CHOKE GROUP 3", "CHOKE GROUP 4"};
    for (int g = 1; g <= N_CHOKE; g++) {
        SCOPED_TRACE(shown[g - 1]);
        tap(BTN_START);
        EXPECT_EQ(eng.pads[1].choke, g);
        EXPECT_STREQ(toast, shown[g - 1]);
        EXPECT_FALSE(eng.playing) << "START here is the group's, not play";
        EXPECT_EQ(browse_pad, 1);
        toast_frames = 0;
        frame();
        EXPECT_EQ(text_misses(86, 340, INK, shown[g - 1]), 0);
        std::string text = project_text_now();
        EXPECT_NE(text.find("\nchoke 2 " + std::to_string(g) + "\n"), std::string::npos);
        // Only pad A2 changed.
        for (int p = 0; p < N_PADS; p++) EXPECT_EQ(eng.pads[p].choke, p == 1 ? g : 0) << "pad " << p;
    }
    tap(BTN_START);
    EXPECT_EQ(eng.pads[1].choke, 0);
    EXPECT_STREQ(toast, "NO CHOKE GROUP");
    toast_frames = 0;
    frame();
    EXPECT_EQ(ink_under_rows(), 0);
    EXPECT_EQ(project_text_now().find("choke"), std::string::npos);
}

TEST_F(ChokeUi, ResetPadLeavesNoGroup) {
    tap(BTN_UP, {BTN_SELECT});
    if (pad_tab == 0) tap(BTN_R1);
    tap(BTN_START);
    ASSERT_EQ(eng.pads[0].choke, 1);
    while (edit_row != 7) tap(BTN_DOWN);  // RESET PAD
    tap(BTN_A);
    EXPECT_EQ(eng.pads[0].choke, 0);
}

}  // namespace
