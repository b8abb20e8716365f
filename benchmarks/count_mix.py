#!/usr/bin/env python3
"""count_mix.py BENCH — instructions a frame inside engine_mix, counted by
callgrind over the worst case the engine allows, with no effect and with each
effect in turn. Unlike a time, the count does not move with whatever else the
machine is doing, so it shows a change of a few per cent.

Prints five figures on stdout:
  mix worst case: N instructions a frame
  mix worst case with fx K NAME: N instructions a frame (the dearest effect)
  mix worst case, every voice shaped: N instructions a frame
  mix worst case, every track its own length and speed: N instructions a frame
    (all at speed 2, the most hits; and again with the seven speeds in turn)
and every effect's count on stderr. Runs in a network namespace of its own.
"""
import glob
import os
import re
import subprocess
import sys
import tempfile

BUFFERS = 100      # of 512 frames: 1.16 s of audio, a pattern switch and 46 steps
FRAMES = BUFFERS * 512


def main():
    bench = sys.argv[1] if len(sys.argv) > 1 else "build-bench/benchmarks/tumble_bench"
    with tempfile.TemporaryDirectory(prefix="tumble-count-") as tmp:
        out = os.path.join(tmp, "callgrind.out")
        cmd = ["unshare", "-rn", "valgrind", "--tool=callgrind", "--instr-atstart=no",
               "--toggle-collect=engine_mix*", "--callgrind-out-file=" + out,
               bench, "--count-mix", str(BUFFERS)]
        run = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if run.returncode != 0:
            sys.stderr.write(run.stderr)
            print("mix worst case: counting run failed")
            return 1
        counts = []
        shaped = None
        tracks = None
        spread = None
        for path in glob.glob(out + ".*"):
            text = open(path).read()
            if re.search(r"^desc: Trigger: Client Request: tracks spread$", text, re.M):
                totals = re.search(r"^totals: (\d+)", text, re.M)
                spread = int(totals.group(1)) / FRAMES if totals else None
                continue
            if re.search(r"^desc: Trigger: Client Request: tracks$", text, re.M):
                totals = re.search(r"^totals: (\d+)", text, re.M)
                tracks = int(totals.group(1)) / FRAMES if totals else None
                continue
            if re.search(r"^desc: Trigger: Client Request: shaped$", text, re.M):
                totals = re.search(r"^totals: (\d+)", text, re.M)
                shaped = int(totals.group(1)) / FRAMES if totals else None
                continue
            label = re.search(r"^desc: Trigger: Client Request: (fx (\d+) ?(.*))$", text, re.M)
            totals = re.search(r"^totals: (\d+)", text, re.M)
            if label and totals:
                counts.append((int(label.group(2)), label.group(3), int(totals.group(1)) / FRAMES))
    counts.sort()
    if len(counts) < 2 or counts[0][0] != 0 or counts[0][2] == 0:
        print("mix worst case: no counts (is valgrind's callgrind.h installed?)")
        return 1
    for fx, name, per_frame in counts:
        sys.stderr.write("count fx %2d %-12s %6.0f instructions a frame\n" % (fx, name, per_frame))
    print("mix worst case: %.0f instructions a frame" % counts[0][2])
    fx, name, per_frame = max(counts[1:], key=lambda c: c[2])
    print("mix worst case with fx %d %s: %.0f instructions a frame (the dearest effect)" % (fx, name, per_frame))
    if shaped is None:
        print("mix worst case, every voice shaped: no count")
        return 1
    print("mix worst case, every voice shaped: %.0f instructions a frame" % shaped)
    if tracks is None:
        print("mix worst case, every track its own length and speed: no count")
        return 1
    print("mix worst case, every track its own length and speed: %.0f instructions a frame" % tracks)
    if spread is not None:
        print("mix worst case, the tracks at the seven speeds in turn: %.0f instructions a frame" % spread)
    return 0


if __name__ == "__main__":
    sys.exit(main())
