#!/usr/bin/env python3
"""cpu_share.py — how much of one core the real program takes, stopped and
playing, as a user runs it: its window on a virtual X display, its sound into
a PulseAudio null sink named like the handheld's codec ("rk817").

usage: cpu_share.py --drum BUILD/tumble-drum [--seconds S] [--keep DIR]

The program starts on a fresh game directory (the demonstration beat) and
settles; then its CPU time (utime + stime from /proc/PID/stat) is taken over
S seconds (default 20) of wall clock while stopped, START is pressed, and the
same is done while playing. That runs twice: with the card's default buffer
(512 frames) and with a short one (TUMBLE_BUFFER_FRAMES=128), which calls the
audio thread four times as often. One line a figure goes to stdout ("program
cpu stopped: 1.4 % of a core", "program cpu playing, 128 frames: 2.0 % of a
core"); where the time went, thread by thread (the main loop, SDL's audio
thread, a GL driver's rasteriser threads if any, the MIDI sender), and the
late buffers the program said, to stderr.

Everything runs inside network, process and mount namespaces of its own (the
script enters them itself), so nothing the groovebox broadcasts can leave the
machine; every process is stopped by its own pid.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from edge_timing import Failed, Keys, Processes, Rig, now, enter_sandbox, wait_for  # noqa: E402

XK_RETURN = 0xFF0D
SETTLE_S = 3.0  # start-up work (the kit written, the first loads) left out of the figures
TICKS = os.sysconf("SC_CLK_TCK")


def say(text):
    print("cpu: " + text, file=sys.stderr, flush=True)


def cpu_ticks(stat_path):
    """(name, utime + stime in clock ticks) from a stat file, or None once gone."""
    try:
        with open(stat_path) as f:
            text = f.read()
    except OSError:
        return None
    # The name is in parentheses and may hold spaces; the fields follow the last ")".
    name = text[text.index("(") + 1:text.rindex(")")]
    fields = text[text.rindex(")") + 2:].split()
    return name, int(fields[11]) + int(fields[12])  # utime and stime: fields 14 and 15


def threads(pid):
    """{tid: (name, ticks)} for every thread of pid."""
    out = {}
    task = "/proc/%d/task" % pid
    for tid in os.listdir(task):
        got = cpu_ticks(os.path.join(task, tid, "stat"))
        if got:
            out[tid] = got
    return out


def measure(program, seconds):
    """The process's share of one core over `seconds` of wall clock, and each
    thread's, as [(share, name)] dearest first."""
    before, t0 = cpu_ticks("/proc/%d/stat" % program.pid), now()
    tasks0 = threads(program.pid)
    time.sleep(seconds)
    after, t1 = cpu_ticks("/proc/%d/stat" % program.pid), now()
    tasks1 = threads(program.pid)
    if before is None or after is None or program.poll() is not None:
        raise Failed("tumble-drum ended while measured")
    wall = t1 - t0
    share = 100.0 * (after[1] - before[1]) / TICKS / wall
    per = [(100.0 * (ticks - tasks0.get(tid, (name, 0))[1]) / TICKS / wall, "%s %s" % (name, tid))
           for tid, (name, ticks) in tasks1.items()]
    return share, sorted(per, reverse=True)


def session(rig, procs, args, frames):
    """The figure lines of one run; frames: the buffer asked for, None for the default."""
    top = os.path.join(rig.dir, "session-%s" % (frames or "default"))
    os.makedirs(top)
    os.makedirs(os.path.join(top, "snd"))
    open(os.path.join(top, "cards"), "w").close()  # no sound card names the FM-1
    err_path = os.path.join(top, "tumble-drum.err")
    # The default device fails, so the output search finds the codec by name.
    env = dict(rig.env, SDL_AUDIODRIVER="pulseaudio", DISPLAY=rig.display, PULSE_SINK="no-such-sink",
               TUMBLE_ASOUND_CARDS=os.path.join(top, "cards"), TUMBLE_SND_DIR=os.path.join(top, "snd"),
               TUMBLE_BRIDGE="127.0.0.1:5999",
               TUMBLE_SYSTEM_JSON=os.path.join(top, "none.json"), TUMBLE_BATTERY_DIR=os.path.join(top, "none"))
    env.pop("TUMBLE_BUFFER_FRAMES", None)
    if frames:
        env["TUMBLE_BUFFER_FRAMES"] = str(frames)
    which = ", %d frames" % frames if frames else ""
    with open(err_path, "w") as err:
        program = procs.start("tumble-drum", [args.drum, os.path.join(top, "game")], env=env, cwd=top,
                              stdout=subprocess.DEVNULL, stderr=err)

    def opened():
        if program.poll() is not None:
            raise Failed("tumble-drum ended with %d" % program.returncode)
        with open(err_path) as f:
            return "audio: rk817: ok" in f.read()
    wait_for("tumble-drum to open its sound", opened)
    time.sleep(SETTLE_S)
    lines = []
    for state in ("stopped", "playing"):
        if state == "playing":
            keys = Keys(rig.display)
            try:
                keys.tap(XK_RETURN)
            finally:
                keys.close()
            time.sleep(1.0)
        share, per = measure(program, args.seconds)
        lines.append("program cpu %s%s: %.1f %% of a core" % (state, which, share))
        say("%s%s: %.1f %% of a core over %.0f s; by thread: %s" % (
            state, which, share, args.seconds,
            ", ".join("%s %.1f %%" % (name, s) for s, name in per if s >= 0.05) or "none"))
    procs.stop(program)
    with open(err_path) as f:
        late = sum(int(line.split()[1]) for line in f
                   if line.startswith("audio: ") and line.rstrip().endswith((" late buffers", " late buffer")))
    say("%s: %d late buffers said" % (("%d frames" % frames) if frames else "512 frames", late))
    return lines


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--drum", required=True, help="the tumble-drum binary")
    ap.add_argument("--seconds", type=float, default=20.0, help="measured stopped and again playing (default 20)")
    ap.add_argument("--keep", help="copy the logs into this folder")
    args = ap.parse_args()
    args.drum = os.path.abspath(args.drum)
    if not os.access(args.drum, os.X_OK):
        sys.exit("cpu: no program at " + args.drum)
    enter_sandbox(__file__, "cpu")

    def interrupted(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGHUP, interrupted)

    procs = Processes()
    top = tempfile.mkdtemp(prefix="tumble-cpu-")
    lines = []
    failures = 0
    try:
        rig = Rig(procs, top)
        rig.start_pulse()
        rig.start_x()
        for frames in (None, 128):
            lines += session(rig, procs, args, frames)
    except Failed as e:
        say("failed: %s" % e)
        failures += 1
    finally:
        procs.stop_all()
        if args.keep:
            shutil.rmtree(args.keep, ignore_errors=True)
            shutil.copytree(top, args.keep, ignore=shutil.ignore_patterns("native", "run", "home", "game"),
                            symlinks=True)
        shutil.rmtree(top, ignore_errors=True)
    for line in lines:
        print(line)
    sys.stdout.flush()
    return 1 if failures or not lines else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        say("interrupted; everything it started is stopped")
        sys.exit(130)
