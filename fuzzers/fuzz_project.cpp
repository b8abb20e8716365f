// fuzz_project.cpp — the project reader on any bytes: the file loads, the record
// keeps its invariants, the mixer plays what was loaded (pads, patterns, song,
// FM-1 track), and the project saves and loads back to the same text.
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/internal.h"
#include "fuzz_common.h"

namespace {

std::string input_file, again_file;
Engine start_state;

// Back to the state right after start-up, so every input is read from the same
// record: engine_load keeps the transport and performance fields it does not
// read, and they would otherwise carry over from the input before.
void restart(void) {
    engine_new(1);  // frees every pad's sound; the copy below keeps these empty pads
    Pad pads[N_PADS];
    std::memcpy(pads, eng.pads, sizeof pads);
    std::memcpy(&eng, &start_state, sizeof eng);
    std::memcpy(eng.pads, pads, sizeof pads);
    engine_reset_dsp();
    fm_track_reset();
    follow_reset();
}

std::string saved_text(const char* where) {
    char* text = nullptr;
    int len = 0;
    if (!engine_save_text(&text, &len) || !text || len <= 0) fuzz_fail(where, "engine_save_text failed");
    std::string s(text, static_cast<size_t>(len));
    std::free(text);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every load starts a new project, and synthesising its kit took most of
    // each input's time: the start sounds are made once and copied after that.
    kit_reuse = 1;
    fuzz_engine_setup();
    std::memcpy(&start_state, &eng, sizeof eng);
    input_file = fuzz_scratch() + "/project.txt";
    again_file = fuzz_scratch() + "/again.txt";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_write(input_file, data, size);
    engine_lock();
    restart();
    if (engine_load(input_file.c_str()) != 1) fuzz_fail("load", "engine_load refused a readable file");
    fuzz_check_engine("after load");

    // Every pad sounds, then the loaded pattern plays across its loop end, where
    // the song or the queue switches patterns and the FM-1 track starts notes.
    for (int p = 0; p < N_PADS; p++) fire(p);
    fuzz_mix(64);
    if (!eng.playing) engine_toggle_play();
    eng.step = eng.work.len - 1;
    fuzz_skip_to_step_end();
    fuzz_mix(64);
    fuzz_check_engine("after playing");

    // What was loaded saves, and the saved text loads back to the same text.
    std::string first = saved_text("first save");
    fuzz_write(again_file, reinterpret_cast<const uint8_t*>(first.data()), first.size());
    if (engine_load(again_file.c_str()) != 1) fuzz_fail("reload", "engine_load refused the saved text");
    fuzz_check_engine("after reload");
    std::string second = saved_text("second save");
    if (second != first) fuzz_fail("reload", "the saved text does not load back to the same text");
    if (eng.playing) engine_toggle_play();
    // The loaded samples are freed with the input that loaded them: an input
    // that ends holding more memory than it started with is run again for a leak.
    engine_new(1);
    engine_unlock();
    return 0;
}
