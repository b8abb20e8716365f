// test_midi.cpp — the MIDI byte decoder, the card-list reading that finds the
// FM-1, and what the user interface does with the FM-1's decoded keys.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <string>
#include <vector>

#include "fixture.h"
#include "main/ui.h"
#include "midi/card_list.h"
#include "midi/midi_decode.h"
#include "temp_tree.h"

namespace {

using Msg = std::array<int, 3>;

// One stream of bytes and the messages it must yield, in order. The whole list is compared, so a
// surplus message fails a row just as a missing one does. A message with one data byte is listed
// with 0 as its third number.
struct DecodeCase {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<Msg> want;
};

// Running status is what most rows turn on. In 90 3C 64 3E 64 the status 0x90 is kept after the
// first message, so 3E 64 alone completes a second. A system common byte (F2, F3, F6) drops the
// kept status, so data after it yields nothing until a new status arrives, while real-time bytes
// (F8 and up) leave both the status and a half-read message alone.
const DecodeCase DECODE_CASES[] = {
    {"note on", {0x90, 0x3C, 0x64}, {{0x90, 0x3C, 0x64}}},
    {"running status gives a second note", {0x90, 0x3C, 0x64, 0x3E, 0x64}, {{0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x64}}},
    {"clock between data bytes is ignored", {0x90, 0x3C, 0xF8, 0x64}, {{0x90, 0x3C, 0x64}}},
    {"every real-time byte passes a message by",
     {0x90, 0xFA, 0x3C, 0xFE, 0xFC, 0x64, 0xFF, 0x3E, 0xFB, 0xF9, 0xFD, 0x64},
     {{0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x64}}},
    {"song position ends running status", {0x90, 0x3C, 0xF2, 0x10, 0x20, 0x40, 0x00}, {}},
    {"tune request ends running status", {0x90, 0x3C, 0x64, 0xF6, 0x3E, 0x64}, {{0x90, 0x3C, 0x64}}},
    {"a status after system common is read", {0x90, 0x3C, 0xF3, 0x01, 0x80, 0x3C, 0x00}, {{0x80, 0x3C, 0x00}}},
    {"system exclusive is swallowed", {0xF0, 0x7E, 0x90, 0x3C, 0x64, 0xF7}, {}},
    {"real-time inside system exclusive", {0xF0, 0x01, 0xF8, 0x02, 0xF7, 0x90, 0x3C, 0x64}, {{0x90, 0x3C, 0x64}}},
    {"program change takes one data byte", {0xC1, 0x05}, {{0xC1, 0x05, 0}}},
    {"program change running status", {0xC1, 0x05, 0x06}, {{0xC1, 0x05, 0}, {0xC1, 0x06, 0}}},
    {"channel pressure takes one data byte", {0xD2, 0x40}, {{0xD2, 0x40, 0}}},
    {"pitch bend takes two", {0xE0, 0x00, 0x40}, {{0xE0, 0x00, 0x40}}},
    {"controller", {0xB3, 0x07, 0x64}, {{0xB3, 0x07, 0x64}}},
    {"a new status abandons a message in progress", {0x90, 0x3C, 0xB0, 0x07, 0x64}, {{0xB0, 0x07, 0x64}}},
    {"stray data bytes before any status", {0x3C, 0x64, 0x90, 0x3C, 0x64}, {{0x90, 0x3C, 0x64}}},
    {"note on with velocity 0 comes through", {0x90, 0x3C, 0x00}, {{0x90, 0x3C, 0x00}}},
    {"an unfinished message gives nothing", {0x90, 0x3C}, {}},
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, GivesTheMessages) {
    const DecodeCase& c = GetParam();
    // Value-initialised, so decoding starts with no status held; the row with stray data bytes at
    // the front depends on that.
    MidiDecoder dec{};
    std::vector<Msg> got;
    int out[3];
    for (uint8_t b : c.bytes)
        if (midi_decode(&dec, b, out)) got.push_back({out[0], out[1], out[2]});
    EXPECT_EQ(got, c.want);
}

// GoogleTest accepts only letters, digits and underscores in a parameter's name, and the names
// must be unique: "note on" becomes "note_on", so two rows that differ only in punctuation would
// clash. The cast is there because isalnum is undefined for a negative char.
std::string case_name(const ::testing::TestParamInfo<DecodeCase>& info) {
    std::string s;
    for (const char* p = info.param.name; *p; p++) s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return s;
}

INSTANTIATE_TEST_SUITE_P(Bytes, Decode, ::testing::ValuesIn(DECODE_CASES), case_name);

// The state outlives any one read: a message split between two reads (or two
// connections) is finished by the bytes that follow.
TEST(DecodeState, CarriesOverBetweenReads) {
    MidiDecoder dec{};
    int out[3];
    EXPECT_EQ(midi_decode(&dec, 0x92, out), 0);
    EXPECT_EQ(midi_decode(&dec, 0x40, out), 0);
    // An ASSERT, because out is uninitialised until the decoder reports a message.
    ASSERT_EQ(midi_decode(&dec, 0x7F, out), 1);
    EXPECT_EQ(out[0], 0x92);
    EXPECT_EQ(out[1], 0x40);
    EXPECT_EQ(out[2], 0x7F);
}

// counts is the return value expected of fm1_card_line; card is compared only where counts is 1.
struct CardLineCase {
    const char* line;
    int counts;
    int card;
};

// A line counts when it has a number, then a bracket, and either name matches in exact case. The
// indented description lines have no number in front and must not count, even with FM-1 in them. A
// negative number still counts here; refusing it is left to the file search.
const CardLineCase CARD_LINES[] = {
    {" 1 [FM1            ]: USB-Audio - FM-1\n", 1, 1},
    {" 2 [FM1            ]: USB-Audio - Synth\n", 1, 2},  // the short name alone
    {" 3 [Synth          ]: USB-Audio - FM-1\n", 1, 3},   // the long name alone
    {"12 [FM1            ]: USB-Audio - FM-1\n", 1, 12},
    {" 4 [FM-1]: USB-Audio\n", 1, 4},
    {" 0 [rk817          ]: rk817 - rk817-codec\n", 0, 0},
    {"                      FM-1 at usb-xhci-hcd.0-1, full speed\n", 0, 0},
    {"                      [FM1 at usb-xhci-hcd.0-1\n", 0, 0},
    {" 5 [fm1            ]: USB-Audio - fm-1\n", 0, 0},
    {" 6 FM-1 without a bracket\n", 0, 0},
    {"FM-1 [FM1 with no number\n", 0, 0},
    {"", 0, 0},
    {" -1 [FM1           ]: USB-Audio - FM-1\n", 1, -1},
};

TEST(CardList, LinesThatNameTheFm1) {
    for (const CardLineCase& c : CARD_LINES) {
        // No row expects 99, so a match that left card unwritten would show.
        int card = 99;
        EXPECT_EQ(fm1_card_line(c.line, &card), c.counts) << c.line;
        if (c.counts) {
            EXPECT_EQ(card, c.card) << c.line;
        }
    }
}

// A whole two-line entry, card line and indented description, put ahead of other text so the
// search has to read past it.
const char* const CODEC = " 0 [rk817          ]: rk817 - rk817-codec\n                      rockchip,rk817-codec\n";

struct CardFileCase {
    const char* name;
    std::string text;
    int card;
};

// File order decides, not the card number: with cards 2 and 1 both matching, the answer is 2. A
// first match of -3 ends the search with -1 instead of moving on to card 1.
const CardFileCase CARD_FILES[] = {
    {"fm1 after the codec",
     std::string(CODEC) + " 1 [FM1            ]: USB-Audio - FM-1\n                      FM-1 at usb-1, full speed\n", 1},
    {"codec alone", CODEC, -1},
    {"empty list", "", -1},
    {"only a description names it", std::string(CODEC) + "                      FM-1 at usb-1\n", -1},
    {"the first of two", " 2 [FM1  ]: USB-Audio - FM-1\n 1 [FM1  ]: USB-Audio - FM-1\n", 2},
    {"a negative first match fails", " -3 [FM1 ]: USB-Audio - FM-1\n 1 [FM1  ]: USB-Audio - FM-1\n", -1},
    {"a card after a line longer than the reader's", std::string(400, 'x') + "\n 7 [FM1 ]: USB-Audio - FM-1\n", 7},
};

TEST(CardList, FileGivesTheFirstFm1Card) {
    TempTree t;
    for (const CardFileCase& c : CARD_FILES) {
        t.text("cards", c.text);
        EXPECT_EQ(fm1_find_card(t.at("cards").c_str()), c.card) << c.name;
    }
    // A list that can't be opened gives the same -1 as one without an FM-1.
    EXPECT_EQ(fm1_find_card(t.at("no-such-file").c_str()), -1);
}

// The FM-1's keys as the reader thread hands them to the user interface.
class Fm1Keys : public EngineTest {
protected:
    // These globals outlive a single test, and the tests compare undo_n with absolute counts, so
    // each has to start from zero. snap_pass starts at -1 so that it differs from pass before the
    // first key.
    void SetUp() override {
        EngineTest::SetUp();
        undo_n = redo_n = 0;
        snap_pass = -1;
        pass = 0;
        fm_sel = 0;
    }
};

TEST_F(Fm1Keys, NoteOnPlaysOnItsChannelAndShowsTheTrack) {
    // The low four bits of the status are the channel, counted from 0, so 0x93 must give fm_ch 3.
    fm1_in(0x93, 60, 100);
    EXPECT_EQ(eng.fm_last_note, 60);
    EXPECT_EQ(eng.fm_ch, 3);
    EXPECT_EQ(fm_held[60], 1);
    EXPECT_EQ(fm_sel, 1);
}

TEST_F(Fm1Keys, NoteOffAndVelocityZeroRelease) {
    fm1_in(0x90, 60, 100);
    fm1_in(0x90, 62, 100);
    fm1_in(0x80, 60, 64);
    // MIDI allows a note on with velocity 0 as a release. The decoder hands it over unchanged, so
    // fm1_in has to make the distinction.
    fm1_in(0x90, 62, 0);
    EXPECT_EQ(fm_held[60], 0);
    EXPECT_EQ(fm_held[62], 0);
    EXPECT_EQ(eng.fm_last_note, 62);  // a release is not a new key
}

TEST_F(Fm1Keys, OtherMessagesAreIgnored) {
    fm1_in(0xC1, 5, 0);
    fm1_in(0xB0, 7, 100);
    fm1_in(0xE0, 0, 64);
    // Key pressure carries a note number in its first data byte, just as a note on does, so only
    // the status tells them apart.
    fm1_in(0xA0, 60, 50);
    EXPECT_EQ(eng.fm_last_note, 0);
    EXPECT_EQ(fm_sel, 0);
}

TEST_F(Fm1Keys, KeysOfOnePassAreOneUndoStep) {
    eng.rec_on = 1;
    engine_toggle_play();
    for (int n = 60; n < 65; n++) fm1_in(0x90, n, 100);
    EXPECT_EQ(undo_n, 1);
    // Nothing is rendered here, so the pass is advanced by hand; the next key must then open a
    // second undo step.
    pass++;  // the loop came round
    fm1_in(0x90, 70, 100);
    EXPECT_EQ(undo_n, 2);
}

TEST_F(Fm1Keys, KeysWhileNotRecordingTakeNoUndoStep) {
    engine_toggle_play();
    fm1_in(0x90, 60, 100);
    // The second toggle stops play, so the two keys cover both halves: playing without record,
    // then record without playing.
    engine_toggle_play();
    eng.rec_on = 1;
    fm1_in(0x90, 61, 100);
    EXPECT_EQ(undo_n, 0);
}

// A bounce plays the project alone: a key, note, program change, start or clock
// from the FM-1, the bridge or a controller leaves the session as it was, and
// lets the engine lock go again.
TEST_F(Fm1Keys, NothingFromOutsideDuringABounce) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table can't capture anything.
        void (*send)(void);
    };
    const Case cases[] = {
        {"FM-1 key", [] { fm1_in(0x90, 60, 100); }},
        {"bridge note", [] { midi_in(0x90, 40, 100, 1000.0); }},
        {"bridge start", [] { midi_in(0xFA, 0, 0, 1000.0); }},
        {"bridge clock", [] { midi_in(0xF8, 0, 0, 1000.0); }},
        {"controller note", [] { device_in(0, 0x90, 36, 100, 1000.0); }},
        {"controller program", [] { device_in(0, 0xC0, 2, 0, 1000.0); }},
        {"controller start", [] { device_in(0, 0xFA, 0, 0, 1000.0); }},
    };
    // Record is armed so that a key slipping through has a chance to alter the project text
    // compared below.
    eng.rec_on = 1;
    // A struck pad's age goes to 0, so 1000 makes any hit stand out.
    for (int& a : eng.hit_age) a = 1000;
    const std::string before = project_text_now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bounce_on = 1;
        c.send();
        bounce_on = 0;
        // Catches a handler that turns the event away but returns with the lock still held.
        EXPECT_EQ(engine_lock_held(), 0);
        EXPECT_EQ(eng.playing, 0);
        EXPECT_EQ(eng.queued, -1);
        EXPECT_EQ(eng.fm_last_note, 0);
        for (int p = 0; p < N_PADS; p++) EXPECT_EQ(eng.hit_age[p], 1000) << "pad " << p;
        EXPECT_EQ(project_text_now(), before);
    }
}

}  // namespace
