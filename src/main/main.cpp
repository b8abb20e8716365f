// main.cpp — Tumble Drum, a pocket groovebox. One optional argument: the game
// directory holding the project, slots, kit file and samples.
#include "main/ui.h"

int main(int argc, char** argv) {
    if (shell_start(argc, argv) != 0) return 1;
    // A quit whose save fails stays open, saying so; the next quit goes anyway.
    do {
        while (running) shell_frame();
    } while (!shell_may_quit());
    shell_stop();
    return 0;
}
