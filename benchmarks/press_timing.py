#!/usr/bin/env python3
"""press_timing.py — how long after a press its sound is heard, as a player
feels it: a pad button on the handheld and a note from a USB MIDI controller,
at 512-frame buffers and at 128. Measured on the real program behind a
PulseAudio null sink, on edge_timing.py's rig (its sandbox, sound server,
virtual X display, recorders and onset finder, imported from it).

usage: press_timing.py --drum BUILD/tumble-drum [--quick] [--seconds S]
                       [--frames N,N] [--only pad|note] [--keep DIR]

The project holds a 2 ms click on pad 1 and nothing else, the transport
stopped, so every click heard is a press's. For each buffer size (the program
started with TUMBLE_BUFFER_FRAMES=N, 512 then 128) one session of the program
takes, for S seconds each (default 35, 10 with --quick):
  - pad button: UP (pad 1) pressed through XTEST;
  - controller note: a Note On for note 36 (pad 1) written into the pty that
    stands in for a USB MIDI controller's raw device;
each press at a random moment (gaps uniformly random between 150 and 400 ms),
stamped on CLOCK_MONOTONIC just before it is sent. The sink's monitor is
recorded with each chunk stamped, its frames put on the same clock as
edge_timing.py does, and each click's onset matched to the press before it.
One figure a line goes to stdout ("press to sound, pad button, 512 frames:
22.1 ms median (21.8-22.5, 5th-95th)"); counts and extremes to stderr.
"""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import tty
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from edge_timing import (Failed, Keys, Processes, Rig, Session, enter_sandbox, frame_clock,  # noqa: E402
                         load_average, make_click, median, now, onsets, percentile, wait_for)
from edge_timing import CLICK_PAD, RATE, SINK  # noqa: E402

XK_UP = 0xFF52            # UP plays slot 0 of bank A: pad 1
PAD_NOTE = 36 + CLICK_PAD - 1  # notes 36..51 play pads 1..16
GAP_S = (0.150, 0.400)    # between one press and the next, uniformly random
HOLD_S = 0.040            # how long a press is held before it is let go
# A click heard this long after a press is not that press's: nothing plays by
# itself, so a later one would be a fault worth seeing in the counts.
MATCH_S = 0.150
CONTROLLER = (2, "Pads", "Pad Controller")  # card, short name, long name
CASES = [("pad", "pad button"), ("note", "controller note")]


def say(text):
    print("press: " + text, file=sys.stderr, flush=True)


def make_project(game):
    """The click on pad 1, every other pad empty, no step set: nothing sounds
    but what is pressed."""
    samples = os.path.join(game, "samples")
    os.makedirs(samples)
    make_click(os.path.join(samples, "click.wav"))
    lines = ["swing 50", "bpm 120", "fx 0 0.50", "fxb 0.50", "bars 1", "sample %d click.wav" % CLICK_PAD]
    lines += ["empty %d" % p for p in range(1, 17) if p != CLICK_PAD]
    lines += ["route 0", "posync 0", "current 1", "songmode 0", "pattern 1 1"] + ["." * 16] * 16
    with open(os.path.join(game, "pattern.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def plug_controller(s, procs):
    """A USB MIDI controller beside the FM-1: a pty in raw mode behind its
    card's device name, named in the card list. Its master side stays here to
    write notes into; a thread reads off whatever the program sends it, so the
    program's writes never fill the pty. Returns the master descriptor."""
    card, short, name = CONTROLLER
    with open(os.path.join(s.dir, "cards"), "a") as f:
        f.write(" %d [%-15s]: USB-Audio - %s\n" % (card, short, name))
        f.write("                      %s at usb-xhci-hcd.0-%d, full speed\n" % (name, card))
    master, slave = os.openpty()
    procs.fds.append(slave)
    procs.fds.append(master)
    tty.setraw(slave)
    os.symlink(os.ttyname(slave), os.path.join(s.dir, "snd", "midiC%dD0" % card))

    def drain():
        while True:
            try:
                if not os.read(master, 256):
                    return
            except OSError:
                return
    threading.Thread(target=drain, daemon=True).start()
    return master


def press_at_random(seconds, press, release):
    """Presses at random moments for `seconds`; the stamp of each, taken just
    before it is sent."""
    stamps = []
    end = now() + seconds
    due = now() + random.uniform(*GAP_S)
    while due < end:
        time.sleep(max(0.0, due - now()))
        t = now()
        press()
        stamps.append(t)
        time.sleep(HOLD_S)
        release()
        due = t + random.uniform(*GAP_S)
    return stamps


def session(rig, procs, args, frames):
    """One program at `frames` a buffer: the pad button's presses, then the
    controller's notes. {case: [press to sound in ms]}."""
    # The setting reaches the program alone, not the sound server or the recorders.
    env_rig = types.SimpleNamespace(env=dict(rig.env, TUMBLE_BUFFER_FRAMES=str(frames)),
                                    display=rig.display, dir=rig.dir)
    s = Session(env_rig, procs, args.drum, "frames-%d" % frames)
    make_project(s.game)
    s.plug_fm1()
    master = plug_controller(s, procs)
    s.controllers.append((CONTROLLER[2], None, None))
    raw = os.path.join(s.dir, "monitor.raw")
    stamps_path = os.path.join(s.dir, "monitor.txt")
    r, w = os.pipe()
    parec = procs.start("parec", ["parec", "--latency-msec=2", "-d", SINK + ".monitor", "--raw",
                                  "--format=s16le", "--rate=%d" % RATE, "--channels=2"],
                        stdout=w, env=rig.env)
    recorder = procs.start("sound recorder", [sys.executable, os.path.join(os.path.dirname(
        os.path.abspath(__file__)), "edge_timing.py"), "_record-sound", raw, stamps_path], stdin=r)
    os.close(r)
    os.close(w)
    s.start_program()
    s.wait_controllers()
    s.focus_window()
    time.sleep(2.0)  # start-up's loads and first frames out of the way
    presses = {}
    keys = Keys(rig.display)
    try:
        if args.only in (None, "pad"):
            presses["pad"] = press_at_random(args.seconds, lambda: keys.key(XK_UP, True),
                                             lambda: keys.key(XK_UP, False))
            time.sleep(0.5)
        if args.only in (None, "note"):
            presses["note"] = press_at_random(args.seconds,
                                              lambda: os.write(master, bytes([0x90, PAD_NOTE, 100])),
                                              lambda: os.write(master, bytes([0x80, PAD_NOTE, 0])))
        time.sleep(0.5)
    finally:
        keys.close()
    s.stop_program()
    procs.stop(s.recorder)
    procs.stop(parec)
    procs.stop(recorder, 30.0)  # it ends by itself once parec's pipe closes

    with open(stamps_path) as f:
        at_time, fit_spread = frame_clock([tuple(map(float, line.split())) for line in f])
    if fit_spread > 2:
        say("%d frames: the monitor's frames keep time only to %.1f ms" % (frames, fit_spread))
    heard = [at_time(frame) for frame in onsets(raw)]
    say("%d frames: %d clicks heard, frame clock spread %.2f ms" % (frames, len(heard), fit_spread))
    got = {}
    for case, stamps in presses.items():
        delays = []
        unmatched = 0
        for t in heard:
            before = [p for p in stamps if p <= t]
            if not before or t - before[-1] > MATCH_S:
                # Inside this case's span, a click no press explains.
                if stamps and stamps[0] <= t <= stamps[-1] + MATCH_S:
                    unmatched += 1
                continue
            delays.append((t - before[-1]) * 1000)
        if len(delays) < 10:
            raise Failed("%s at %d frames: only %d of %d presses heard" % (case, frames, len(delays), len(stamps)))
        say("%s, %d frames: %d presses, %d heard, %d clicks matching none; %.1f ms least, %.1f ms most"
            % (case, frames, len(stamps), len(delays), unmatched, min(delays), max(delays)))
        got[case] = delays
    return got


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--drum", required=True, help="the tumble-drum binary")
    ap.add_argument("--quick", action="store_true", help="10 s a case")
    ap.add_argument("--seconds", type=float, default=None, help="pressing, per case (default 35)")
    ap.add_argument("--frames", default="512,128", help="buffer sizes, comma-separated (default 512,128)")
    ap.add_argument("--only", choices=["pad", "note"], help="one case per buffer size, not both")
    ap.add_argument("--keep", help="copy the recordings and logs into this folder")
    args = ap.parse_args()
    args.drum = os.path.abspath(args.drum)
    if args.seconds is None:
        args.seconds = 10.0 if args.quick else 35.0
    sizes = [int(n) for n in args.frames.split(",")]
    if not os.access(args.drum, os.X_OK):
        sys.exit("press: no program at " + args.drum)
    enter_sandbox(__file__, "press")

    def interrupted(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGHUP, interrupted)

    procs = Processes()
    top = tempfile.mkdtemp(prefix="tumble-press-")
    results = {}
    failures = 0
    loads = []
    try:
        rig = Rig(procs, top)
        try:
            rig.start_pulse()
            rig.start_x()
            for frames in sizes:
                loads.append(load_average())
                mark = procs.mark()
                try:
                    for case, delays in session(rig, procs, args, frames).items():
                        results[(case, frames)] = delays
                except Failed as e:
                    say("%d frames: failed: %s" % (frames, e))
                    failures += 1
                finally:
                    procs.stop_from(mark)
                    loads.append(load_average())
        except Failed as e:
            say("failed: %s" % e)
            failures += 1
        finally:
            procs.stop_all()
            if args.keep:
                shutil.rmtree(args.keep, ignore_errors=True)
                shutil.copytree(top, args.keep, ignore=shutil.ignore_patterns("native", "run", "home"),
                                symlinks=True)
    finally:
        procs.stop_all()
        shutil.rmtree(top, ignore_errors=True)

    for frames in sizes:
        for case, label in CASES:
            d = results.get((case, frames))
            if d:
                print("press to sound, %s, %d frames: %.1f ms median (%.1f-%.1f, 5th-95th)"
                      % (label, frames, median(d), percentile(d, 5), percentile(d, 95)))
    if loads:
        print("press timing load average: %.2f" % (sum(loads) / len(loads)))
    sys.stdout.flush()
    return 1 if failures or not results else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        say("interrupted; everything it started is stopped")
        sys.exit(130)
