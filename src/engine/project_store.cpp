// project_store.cpp — project files. Not written yet: nothing is loaded or saved,
// and every operation reports failure so callers keep what they have.
#include "engine/engine.h"

int engine_load(const char*) { return 0; }
int engine_save(const char*) { return 0; }
int engine_save_text(char** text, int* len) {
    *text = nullptr;
    *len = 0;
    return 0;
}
int engine_write_file(const char*, const char*, int) { return 0; }
