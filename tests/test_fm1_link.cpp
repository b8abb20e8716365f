// test_fm1_link.cpp — the FM-1 link over a real pseudo-terminal standing in for
// its raw MIDI device: found after it is plugged in, keys in, transport and clock
// out, pulled out and found again, and a sender that never waits for a full device.
//
// Waits are polls of the state they wait for, with deadlines generous enough for
// a loaded machine running sanitized code; nothing here measures time by
// sleeping. When the FM-1 is found is counted in the link's searches, which the
// card list sees, not in milliseconds.
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/internal.h"
#include "fm1/fm1.h"
#include "main/ui.h"
#include "stderr_capture.h"
#include "temp_tree.h"
#include "virtual_fm1_device.h"
#include "waiting.h"

namespace {

// The link reads its paths once per process, so all tests of this binary share
// one folder, named in the environment before the link first looks.
const std::string& link_dir(void) {
    static TempTree tree;
    static const int named = [] {
        VirtualFm1 probe;
        std::snprintf(probe.dir, sizeof probe.dir, "%s", tree.root().c_str());
        char cards[512], snd[512];
        vfm1_cards_file(&probe, cards, sizeof cards);
        vfm1_snd_dir(&probe, snd, sizeof snd);
        setenv("TUMBLE_ASOUND_CARDS", cards, 1);
        setenv("TUMBLE_SND_DIR", snd, 1);
        return 1;
    }();
    (void)named;
    return tree.root();
}

// The link's searches as the card list sees them: every search opens the list
// and closes it without writing, while a plug or an unplug writes it.
class CardListWatch {
public:
    explicit CardListWatch(const std::string& dir) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(fd_, dir.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE);
    }
    ~CardListWatch() { close(fd_); }
    CardListWatch(const CardListWatch&) = delete;
    CardListWatch& operator=(const CardListWatch&) = delete;

    // What happened to the list since the last call, in order: 'o' opened, 'r'
    // closed after reading, 'w' closed after writing.
    std::string events(void) {
        std::string out;
        alignas(inotify_event) char buf[4096];
        for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;)
            for (char* at = buf; at < buf + n;) {
                const inotify_event* e = reinterpret_cast<const inotify_event*>(at);
                at += sizeof(inotify_event) + e->len;
                if (e->len == 0 || std::strcmp(e->name, "cards") != 0) continue;
                if (e->mask & IN_OPEN) out += 'o';
                if (e->mask & IN_CLOSE_NOWRITE) out += 'r';
                if (e->mask & IN_CLOSE_WRITE) out += 'w';
            }
        return out;
    }

private:
    int fd_ = -1;
};

std::atomic<long> sends{0};
std::atomic<long> sent_bytes{0};

// The engine's MIDI hook as the shell installs it, counted.
int counted_send(const uint8_t* bytes, int count) {
    sends++;
    sent_bytes += count;
    return fm1_send(bytes, count);
}

class Fm1Link : public ::testing::Test {
protected:
    void SetUp() override {
        dir = link_dir();
        engine_setup(nullptr);  // before the reader runs: it takes the engine lock
        engine_midi_out = counted_send;
        engine_input = nullptr;
        sends = 0;
        sent_bytes = 0;
        fm_sel = 0;
        undo_n = redo_n = 0;
        snap_pass = -1;
        pass = 0;
        err.start(dir + "/stderr");
        plugged_line = "fm1: MIDI on " + dir + "/snd/midiC1D0\n";
    }

    void TearDown() override {
        fm1_stop();
        vfm1_unplug(&fm1);
        engine_midi_out = nullptr;
        err.stop();
        if (HasFailure()) std::fprintf(stderr, "link's standard error:\n%s", err.text().c_str());
    }

    void start_connected(void) {
        ASSERT_TRUE(vfm1_plug(&fm1, dir.c_str(), 1));
        fm1_start(fm1_in);
        // The first search comes 1.5 s after start-up.
        ASSERT_TRUE(wait_for(fm1_connected));
        ASSERT_TRUE(wait_for([&] { return count_of(err.text(), plugged_line) == 1; }));
    }

    void play(std::vector<uint8_t> bytes) {
        ASSERT_EQ(vfm1_play(&fm1, bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
    }

    // Reads what the link has sent into `got` until `done` holds or `ms` pass.
    template <class F>
    bool receive_until(F done, uint32_t ms = WAIT_MS) {
        return wait_for(
            [&] {
                uint8_t buf[4096];
                for (int n; (n = vfm1_take(&fm1, buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
                return done();
            },
            ms);
    }

    int last_note(void) {
        return locked([] { return eng.fm_last_note; });
    }

    std::string dir;
    std::string plugged_line;
    StderrToFile err;
    VirtualFm1 fm1;
    std::vector<uint8_t> got;
};

TEST_F(Fm1Link, FoundWithinASearchOfBeingPluggedIn) {
    // The handheld's list with only its codec on it.
    FILE* list = std::fopen((dir + "/cards").c_str(), "w");
    ASSERT_NE(list, nullptr);
    std::fputs(" 0 [rk817          ]: rk817 - rk817-codec\n                      rockchip,rk817-codec\n", list);
    std::fclose(list);
    CardListWatch watch(dir);
    fm1_start(fm1_in);
    // Past the first search, which finds nothing.
    std::string seen;
    ASSERT_TRUE(wait_for([&] { return (seen += watch.events()).find('r') != std::string::npos; }));
    EXPECT_EQ(fm1_connected(), 0);

    ASSERT_TRUE(vfm1_plug(&fm1, dir.c_str(), 1));
    ASSERT_TRUE(wait_for(fm1_connected));
    // The first search that read the whole new list found it. (One that was
    // reading while the list was written may have found it sooner.)
    seen = watch.events();
    size_t written = seen.find('w');
    ASSERT_NE(written, std::string::npos) << seen;
    std::string after = seen.substr(written + 1);
    EXPECT_LE(std::count(after.begin(), after.end(), 'o'), 1) << "searches after plugging in: " << after;
    ASSERT_TRUE(wait_for([&] { return count_of(err.text(), plugged_line) >= 1; }));
    EXPECT_EQ(count_of(err.text(), "fm1: "), 1) << err.text();
    EXPECT_EQ(count_of(err.text(), plugged_line), 1) << err.text();
}

TEST_F(Fm1Link, KeysReachTheEngine) {
    start_connected();
    play({0x93, 60, 100});
    ASSERT_TRUE(wait_for([&] { return last_note() == 60; }));
    EXPECT_EQ(locked([] { return fm_sel; }), 1);
    EXPECT_EQ(locked([] { return eng.fm_ch; }), 3);
    EXPECT_EQ(locked([] { return static_cast<int>(fm_held[60]); }), 1);

    // Running status, a clock byte in the middle, then the release by velocity 0.
    play({62, 0xF8, 90, 60, 0});
    ASSERT_TRUE(wait_for([&] { return last_note() == 62; }));
    ASSERT_TRUE(wait_for([&] { return locked([] { return fm_held[60] == 0; }); }));
    EXPECT_EQ(locked([] { return static_cast<int>(fm_held[62]); }), 1);
}

TEST_F(Fm1Link, TransportAndTwentyFourClocksABeat) {
    start_connected();
    constexpr uint8_t MARK = 0xFE;  // active sensing: a byte the engine never sends
    constexpr int BEATS = 4;
    constexpr int BEAT_FRAMES = 22050;  // 120 BPM
    locked([] {
        eng.bpm = 120;
        engine_toggle_play();
        return 0;
    });
    int16_t out[2 * 512];
    for (int b = 0; b < BEATS; b++) {
        for (int at = 0; at < BEAT_FRAMES; at += 512) {
            int n = BEAT_FRAMES - at < 512 ? BEAT_FRAMES - at : 512;
            locked([&] {
                engine_mix(out, n);
                return 0;
            });
        }
        fm1_send(&MARK, 1);  // a beat's bytes end here
    }
    locked([] {
        engine_toggle_play();
        return 0;
    });
    ASSERT_TRUE(receive_until([&] { return !got.empty() && got.back() == 0xFC; }));

    // Start, the clock sent with it, then 24 clocks a beat counting that one.
    std::vector<uint8_t> want = {0xFA};
    for (int b = 0; b < BEATS; b++) {
        want.insert(want.end(), 24, 0xF8);
        want.push_back(MARK);
    }
    want.push_back(0xFC);
    EXPECT_EQ(got, want);
}

// The shell's way: an audio thread calls back at the device's pace, and the
// MIDI sender thread writes each message when its frame is heard. Every byte
// the engine made reaches the device once, in order, the stop byte of the end
// included (stopping the sender writes what is still queued).
TEST_F(Fm1Link, TheSenderThreadDeliversEveryMessageOnceInOrder) {
    start_connected();
    ASSERT_TRUE(engine_midi_sender_start());
    for (int s = 0; s < 16; s += 2) locked([s] {
        eng.work.fm_grid[s][0] = FmNote{static_cast<uint8_t>(50 + s), 90, 1};
        return 0;
    });
    locked([] {
        eng.bpm = 160;
        engine_toggle_play();
        return 0;
    });
    std::atomic<bool> playing{true};
    std::thread audio([&] {
        alignas(4) uint8_t buffer[512 * 4];
        timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (playing.load()) {
            callback(nullptr, buffer, sizeof buffer);
            next.tv_nsec += 11609977;  // 512 frames
            if (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                next.tv_sec++;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    });
    SDL_Delay(1500);
    playing = false;
    audio.join();
    locked([] {
        engine_toggle_play();
        return 0;
    });
    engine_midi_sender_stop();
    ASSERT_TRUE(receive_until([&] { return static_cast<long>(got.size()) >= sent_bytes.load(); }));
    EXPECT_EQ(static_cast<long>(got.size()), sent_bytes.load());

    // Start and its clock, then clocks and the track's notes as the steps came,
    // then the stop and the note-offs of the notes it ended.
    ASSERT_GE(got.size(), 3u);
    EXPECT_EQ(got[0], 0xFA);
    EXPECT_EQ(got[1], 0xF8);
    long clocks = std::count(got.begin(), got.end(), 0xF8);
    EXPECT_GT(clocks, 24 * 2);  // 1.5 s at 160 BPM is 4 beats; the machine may stall
    long note_ons = 0, note_offs = 0;
    for (size_t i = 0; i < got.size(); i++) {
        if (got[i] == 0x90) {
            ASSERT_LT(i + 2, got.size());
            note_ons++;
            i += 2;
        } else if (got[i] == 0x80) {
            ASSERT_LT(i + 2, got.size());
            note_offs++;
            i += 2;
        } else {
            EXPECT_TRUE(got[i] == 0xF8 || got[i] == 0xFA || got[i] == 0xFC) << static_cast<int>(got[i]);
        }
    }
    EXPECT_GT(note_ons, 0);
    EXPECT_EQ(note_ons, note_offs);
    auto stop = std::find(got.begin(), got.end(), 0xFC);
    ASSERT_NE(stop, got.end());
    for (auto b = stop + 1; b < got.end(); b += 3) EXPECT_EQ(*b, 0x80);
    EXPECT_EQ(sends.load(), 2 + clocks + 2 * note_ons);
}

// A minute at 120 BPM, one frame at a time, each clock byte read back from the
// device before the next frame is made: tick k is due at k x 918.75 frames and
// must have arrived by the end of the first frame at or after that.
TEST_F(Fm1Link, EveryClockReachesTheDeviceInTheFrameItIsDue) {
    start_connected();
    constexpr double TICK_FRAMES = 2646000.0 / 120 / 24;
    constexpr long TICKS = 60 * 2 * 24;
    locked([] {
        eng.bpm = 120;
        engine_toggle_play();
        return 0;
    });
    ASSERT_TRUE(receive_until([&] { return got.size() == 2; }));
    ASSERT_EQ(got, (std::vector<uint8_t>{0xFA, 0xF8}));
    int16_t out[2];
    double worst = 0;
    long k = 0;
    for (long frame = 0; k < TICKS - 1; frame++) {
        long before = sends;
        locked([&] {
            engine_mix(out, 1);
            return 0;
        });
        if (sends == before) continue;
        k++;
        ASSERT_TRUE(receive_until([&] { return got.size() == static_cast<size_t>(k) + 2; })) << "tick " << k;
        ASSERT_EQ(got.back(), 0xF8);
        double late = frame - k * TICK_FRAMES;
        ASSERT_GE(late, 0) << "tick " << k;
        ASSERT_LT(late, 1) << "tick " << k;
        if (late > worst) worst = late;
    }
    RecordProperty("worst_frames_late", std::to_string(worst));
}

TEST_F(Fm1Link, PullingTheCableThenPluggingItBackIn) {
    start_connected();
    vfm1_unplug(&fm1);
    EXPECT_TRUE(wait_for([] { return !fm1_connected(); }));
    ASSERT_TRUE(wait_for([&] { return count_of(err.text(), "fm1: unplugged\n") == 1; }));
    EXPECT_EQ(fm1_connected(), 0);

    // The engine keeps sending; the bytes go nowhere.
    long before = sends;
    locked([] {
        engine_toggle_play();
        return 0;
    });
    EXPECT_GT(sends - before, 0);
    EXPECT_EQ(fm1_connected(), 0);

    // A new pty behind the same name, as when the FM-1 comes back.
    ASSERT_TRUE(vfm1_plug(&fm1, dir.c_str(), 1));
    ASSERT_TRUE(wait_for(fm1_connected));
    ASSERT_TRUE(wait_for([&] { return count_of(err.text(), plugged_line) == 2; })) << err.text();
    EXPECT_EQ(count_of(err.text(), "fm1: unplugged\n"), 1);
    play({0x90, 67, 100});
    EXPECT_TRUE(wait_for([&] { return last_note() == 67; }));
    locked([] {
        engine_toggle_play();
        return 0;
    });
    EXPECT_TRUE(receive_until([&] { return !got.empty() && got.back() == 0xFC; }));
}

TEST_F(Fm1Link, StoppingClosesTheLinkWithoutAWord) {
    start_connected();
    fm1_stop();
    EXPECT_EQ(fm1_connected(), 0);
    EXPECT_EQ(count_of(err.text(), "fm1: unplugged"), 0);
}

// A program the groovebox starts (the bridge, a shell command) must not inherit
// the FM-1's device: it would hold it open after an unplug here.
TEST_F(Fm1Link, TheDeviceIsNotHandedToAProgramItStarts) {
    auto open_on_pts = [&] {
        std::vector<int> fds;
        DIR* d = opendir("/proc/self/fd");
        if (!d) return fds;
        for (dirent* e; (e = readdir(d)) != nullptr;) {
            char link[300], to[128];
            std::snprintf(link, sizeof link, "/proc/self/fd/%s", e->d_name);
            ssize_t n = readlink(link, to, sizeof to - 1);
            if (n <= 0) continue;
            to[n] = '\0';
            if (std::strcmp(to, fm1.pts) == 0) fds.push_back(std::atoi(e->d_name));
        }
        closedir(d);
        return fds;
    };
    ASSERT_TRUE(vfm1_plug(&fm1, dir.c_str(), 1));
    size_t ours = open_on_pts().size();  // the stand-in's own hold on the pty
    fm1_start(fm1_in);
    ASSERT_TRUE(wait_for(fm1_connected));
    std::vector<int> fds = open_on_pts();
    ASSERT_EQ(fds.size(), ours + 1);
    for (int fd : fds) EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
}

// Stopped just after it found the FM-1, as it begins to wait for keys, and just
// after a search that found nothing, as it begins to wait for the next one. A
// reader that saw the stop only at its next look (every 200 ms) would take about
// that long each time; a woken one takes the 20 ms it leaves a closing device.
TEST_F(Fm1Link, AStopWakesTheReaderWhereverItWaits) {
    constexpr int STOPS = 3;
    constexpr double STOP_MS = 100;  // on average: half a look, room for a busy machine
    for (int plugged : {1, 0}) {
        SCOPED_TRACE(plugged ? "waiting for keys" : "waiting to search again");
        double took = 0;
        for (int i = 0; i < STOPS; i++) {
            if (plugged) {
                ASSERT_TRUE(vfm1_plug(&fm1, dir.c_str(), 1));
                fm1_start(fm1_in);
                ASSERT_TRUE(wait_for(fm1_connected));
                ASSERT_TRUE(wait_for([&] { return count_of(err.text(), plugged_line) == i + 1; }));
            } else {
                FILE* list = std::fopen((dir + "/cards").c_str(), "w");
                ASSERT_NE(list, nullptr);
                std::fputs(" 0 [rk817          ]: rk817 - rk817-codec\n", list);
                std::fclose(list);
                CardListWatch watch(dir);
                fm1_start(fm1_in);
                std::string seen;
                ASSERT_TRUE(wait_for([&] { return (seen += watch.events()).find('r') != std::string::npos; }));
            }
            uint32_t before = SDL_GetTicks();
            fm1_stop();
            took += SDL_GetTicks() - before;
            vfm1_unplug(&fm1);
        }
        EXPECT_LT(took, STOPS * STOP_MS);
    }
}

// Nobody reads the FM-1's side, so the pty fills and its writes would block. Every
// send must still return: the worker completes its count, or the test fails after
// freeing it by reading.
TEST_F(Fm1Link, AFullDeviceNeverHoldsUpTheSender) {
    start_connected();
    constexpr long BLOCKS = 20000;
    constexpr int BLOCK = 64;  // 1.3 MB in all, many times what a pty holds
    uint8_t block[BLOCK];
    for (int i = 0; i < BLOCK; i++) block[i] = i % 2 ? 100 : 0x90;  // no 0xFC among them
    locked([] {
        eng.bpm = 240;
        engine_toggle_play();
        return 0;
    });
    long clocks_before = sends;
    std::atomic<long> blocks{0};
    std::atomic<int> finished{0};
    std::thread audio([&] {
        int16_t out[2 * 64];
        for (long i = 0; i < BLOCKS; i++) {
            engine_lock();
            engine_mix(out, 64);
            counted_send(block, BLOCK);
            engine_unlock();
            blocks++;
        }
        finished = 1;
    });
    bool returned = wait_for([&] { return finished.load() == 1; }, 60000);
    if (!returned) receive_until([&] { return finished.load() == 1; }, 10000);
    audio.join();
    ASSERT_TRUE(returned) << "a send waited for the device";
    EXPECT_EQ(blocks.load(), BLOCKS);
    EXPECT_GT(sends - clocks_before, BLOCKS);  // the clock went on too
    EXPECT_EQ(fm1_connected(), 1);  // a full device is not an unplugged one

    // Much was dropped, and once there is room the next bytes go through.
    receive_until([] { return false; }, 200);
    EXPECT_LT(got.size(), static_cast<size_t>(BLOCKS * BLOCK) / 4);
    locked([] {
        engine_toggle_play();
        return 0;
    });
    EXPECT_TRUE(receive_until([&] { return !got.empty() && got.back() == 0xFC; }));
}

TEST_F(Fm1Link, FiveKeysInOnePassAreOneUndoStep) {
    start_connected();
    locked([] {
        eng.rec_on = 1;
        engine_toggle_play();
        return 0;
    });
    play({0x90, 60, 100, 61, 100, 62, 100, 63, 100, 64, 100});
    ASSERT_TRUE(wait_for([&] { return last_note() == 64; }));
    EXPECT_EQ(locked([] { return undo_n; }), 1);
    play({0x80, 60, 0, 61, 0, 62, 0, 63, 0, 64, 0});
    ASSERT_TRUE(wait_for([&] { return locked([] { return fm_held[64] == 0; }); }));
    EXPECT_EQ(locked([] { return undo_n; }), 1);
}

}  // namespace
