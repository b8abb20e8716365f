#!/usr/bin/env python3
"""test_stalls.py --drum TUMBLE_DRUM — run by isolated.sh. The real program,
playing to a sound server's null sink with a pseudo-terminal as the FM-1, is
stopped outright (SIGSTOP) for 70 ms and for 150 ms, four times each, and goes
on (SIGCONT): the whole process, its audio, its MIDI sender and all, as a
machine that holds it up would. The FM-1 counts clocks to keep its sequencer
with the groovebox, so every bar must still bring it 96: a clock held up goes
out late, never not at all. A note on the FM-1 at the first step of the bar
marks each bar in what the FM-1 gets.

Reuses the rig of the edge timing benchmark (benchmarks/edge_timing.py): its
sound server, virtual display, pty FM-1 with its recorder, and key presses."""
import argparse
import os
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "benchmarks"))
import edge_timing as edge  # noqa: E402

STALLS_MS = [70, 150] * 4
BETWEEN_S = 1.2        # a stall in every bar or so at 120 BPM (2 s a bar)
BAR_NOTE = 60
CLOCKS_PER_BAR = 96


def make_game(game):
    os.makedirs(os.path.join(game, "samples"))
    lines = ["swing 50", "bpm 120", "bars 1", "route 0", "posync 0", "current 1", "songmode 0"]
    lines += ["empty %d" % p for p in range(1, 17)]
    lines += ["pattern 1 1"] + ["." * 16] * 16
    lines += ["fm 1 1 %d 100 1" % BAR_NOTE]
    with open(os.path.join(game, "pattern.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def bars(data):
    """The clocks counted between one bar's note-on and the next's."""
    counts = []
    clocks = None
    i = 0
    while i < len(data):
        b = data[i]
        if b == 0xF8:
            if clocks is not None:
                clocks += 1
            i += 1
        elif b & 0xF0 in (0x80, 0x90) and i + 2 < len(data):
            if b & 0xF0 == 0x90 and data[i + 1] == BAR_NOTE and data[i + 2] > 0:
                if clocks is not None:
                    counts.append(clocks)
                clocks = 0
            i += 3
        else:
            i += 1
    return counts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--drum", required=True)
    args = ap.parse_args()
    if not edge.only_loopback():
        sys.exit("test_stalls: not in a private network namespace; refusing to run")

    procs = edge.Processes()
    top = tempfile.mkdtemp(prefix="tumble-stalls-")
    try:
        rig = edge.Rig(procs, top)
        rig.start_pulse()
        rig.start_x()
        s = edge.Session(rig, procs, os.path.abspath(args.drum), "stalls")
        make_game(s.game)
        s.plug_fm1()
        s.start_program()
        s.focus_window()
        keys = edge.Keys(rig.display)
        try:
            keys.tap(edge.XK_RETURN)
        finally:
            keys.close()
        s.wait_start()
        time.sleep(2 * BETWEEN_S)
        for ms in STALLS_MS:
            os.kill(s.program.pid, signal.SIGSTOP)
            time.sleep(ms / 1000)
            os.kill(s.program.pid, signal.SIGCONT)
            time.sleep(BETWEEN_S)
        time.sleep(2 * BETWEEN_S)
        status = s.stop_program()
        s.unplug_fm1()
        if status != 0:
            print("tumble-drum ended with %d" % status)
            return 1
        data = b"".join(chunk for _, chunk in edge.read_midi(s.midi_log))
    except edge.Failed as e:
        print("test_stalls: %s" % e)
        return 1
    finally:
        procs.stop_all()

    counts = bars(data)
    print("clocks in each bar: %s" % " ".join(str(c) for c in counts))
    seconds = 4 * BETWEEN_S + len(STALLS_MS) * BETWEEN_S
    if len(counts) < int(seconds / 2) - 2:
        print("test_stalls: only %d whole bars reached the FM-1" % len(counts))
        return 1
    wrong = [(k, c) for k, c in enumerate(counts) if c != CLOCKS_PER_BAR]
    for k, c in wrong:
        print("test_stalls: bar %d brought %d clocks, not %d" % (k + 1, c, CLOCKS_PER_BAR))
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
