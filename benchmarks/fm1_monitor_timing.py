#!/usr/bin/env python3
"""fm1_monitor_timing.py — how long after the FM-1 plays a sound the handheld
plays it, with SOUND ALL ON THE FLIP: the FM-1's input to the sound, at
512-frame buffers and at 128, and whether that delay grows over a long run.
Measured on the real program behind PulseAudio null sinks, on the rig of
edge_timing.py and exit_time.py (the sandbox, the two sinks "rk817" and
"FM-1", the recorders and the onset finder, imported from them).

usage: fm1_monitor_timing.py --drum BUILD/tumble-drum [--quick] [--seconds S]
                             [--frames N,N] [--keep DIR]

The project holds no sample and no step, with the sound routed ALL ON THE FLIP
("route 1"), so every click the codec's sink plays came in from the FM-1. The
FM-1's MIDI side is a pty named in the card list, its audio the null sink
"FM-1", whose monitor the program captures (as the system tests do). For each
buffer size (the program started with TUMBLE_BUFFER_FRAMES=N, 512 then 128),
2 ms clicks are written into the FM-1's sink through pacat at random moments
(gaps uniformly random between 150 and 400 ms), for S seconds (default 300 at
512 frames and 60 at 128; 60 each with --quick), after 10 s for the ring's
steering to settle. The stream is fed silence between them, paced by
CLOCK_MONOTONIC, so it never runs dry (see session()); each click is stamped
with the moment it falls due on that pace. Both sinks' monitors are recorded
with each chunk stamped, their frames put on the same clock as edge_timing.py
does. The FM-1's input to the sound is each click's onset at the codec's sink
less its onset at the FM-1's sink, which is what the capture is handed: the
moment the FM-1 plays it. Growth is the median of the last fifth of the run
less that of the first fifth. One figure a line goes to stdout ("fm1 monitor,
512 frames: 21.3 ms median (20.9-21.8, 5th-95th), growth +0.1 ms"); the same
from the clicks' stamps (which add the server's own queue, a few ms that wander
with the pace), counts and extremes go to stderr.
"""

import argparse
import array
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from edge_timing import (Failed, Processes, Session, enter_sandbox, frame_clock,  # noqa: E402
                         load_average, median, now, onsets, percentile, wait_for)
from edge_timing import RATE, SINK  # noqa: E402
from exit_time import Rig  # noqa: E402  (the codec's sink and the FM-1's, and the display)

FM1_SINK = "fm1"
GAP_S = (0.150, 0.400)    # between one click and the next, uniformly random
# A click heard this long after the last one written is not that one's: the
# route passes only what the FM-1 plays, so a later one is a fault to count.
MATCH_S = 0.150
FEED_S = 0.005            # how often silence is written to the FM-1's stream
LATENCY_MS = 40           # the stream's buffer in the server, and how far
CUSHION_S = 0.060         # ahead of the clock it is written: never run dry
SETTLE_S = 10.0           # before the first click
# 2 ms at a steady level on both channels.
CLICK = array.array("h", [int(0.8 * 32767)] * (88 * 2)).tobytes()


def say(text):
    print("fm1 monitor: " + text, file=sys.stderr, flush=True)


def make_project(game):
    """No sample, no step, the FM-1 heard through the handheld: nothing
    sounds but what the FM-1 plays."""
    os.makedirs(os.path.join(game, "samples"))
    lines = ["swing 50", "bpm 120", "fx 0 0.50", "fxb 0.50", "bars 1"]
    lines += ["empty %d" % p for p in range(1, 17)]
    lines += ["route 1", "posync 0", "current 1", "songmode 0", "pattern 1 1"] + ["." * 16] * 16
    with open(os.path.join(game, "pattern.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def record(procs, env, sink, s, name):
    """A sink's monitor recorded with parec, each chunk stamped; the paths of
    the audio and of its stamps."""
    raw = os.path.join(s.dir, name + ".raw")
    stamps = os.path.join(s.dir, name + ".txt")
    r, w = os.pipe()
    parec = procs.start("parec (%s)" % sink, [
        "parec", "--latency-msec=2", "-d", sink + ".monitor", "--raw", "--format=s16le",
        "--rate=%d" % RATE, "--channels=2"], stdout=w, env=env)
    recorder = procs.start("sound recorder (%s)" % sink, [sys.executable, os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "edge_timing.py"), "_record-sound", raw, stamps], stdin=r)
    os.close(r)
    os.close(w)
    return raw, stamps, parec, recorder


def heard(raw, stamps_path, what):
    """The clicks' onsets in a recording, on CLOCK_MONOTONIC."""
    with open(stamps_path) as f:
        at_time, fit_spread = frame_clock([tuple(map(float, line.split())) for line in f])
    if fit_spread > 2:
        say("%s: the monitor's frames keep time only to %.1f ms" % (what, fit_spread))
    return [at_time(frame) for frame in onsets(raw)], fit_spread


def match(stamps, times):
    """Each onset against the click written last before it: (stamp, delay in
    ms) a click heard, and the onsets no click explains."""
    pairs = []
    unmatched = 0
    for t in times:
        before = [p for p in stamps if p <= t]
        if not before or t - before[-1] > MATCH_S:
            if stamps and stamps[0] <= t <= stamps[-1] + MATCH_S:
                unmatched += 1
            continue
        pairs.append((before[-1], (t - before[-1]) * 1000))
    return pairs, unmatched


def growth(pairs):
    """The median delay of the run's last fifth less that of its first fifth."""
    n = len(pairs) // 5
    if n < 3:
        return None
    ordered = [d for _, d in sorted(pairs)]
    return median(ordered[-n:]) - median(ordered[:n])


def session(rig, procs, args, frames, seconds):
    """One program at `frames` a buffer, clicked at for `seconds`. The FM-1's
    input to the sound and the FM-1's own sink to the sound, as lists of
    (stamp, ms)."""
    env = dict(rig.env, TUMBLE_BUFFER_FRAMES=str(frames),
               # The FM-1 sink's monitor is the FM-1's capture.
               SDL_AUDIO_INCLUDE_MONITORS="1",
               # The default device fails, so the output search finds the codec by name.
               PULSE_SINK="no-such-sink")
    s = Session(types.SimpleNamespace(env=env, display=rig.display, dir=rig.dir), procs, args.drum,
                "frames-%d" % frames)
    make_project(s.game)
    s.plug_fm1()
    out_raw, out_stamps, out_parec, out_rec = record(procs, rig.env, SINK, s, "codec")
    in_raw, in_stamps, in_parec, in_rec = record(procs, rig.env, FM1_SINK, s, "fm1")
    s.start_program()

    def monitoring():
        if s.program.poll() is not None:
            raise Failed("tumble-drum ended with %d: %s" % (s.program.returncode, s.tail_err()))
        with open(s.err) as f:
            return "fm1: capture device" in f.read()
    wait_for("tumble-drum to open the FM-1's capture", monitoring)
    # The FM-1's sound as the FM-1 plays it: one stream that never runs dry.
    # A stream that runs dry makes the server rewind the sink when it is
    # written to again, and the sink's monitor (the capture) then hands out
    # more frames than there is time, as if the FM-1's clock ran a thousand
    # and more ppm fast. So the stream has a buffer it never empties: silence
    # is written steadily, paced by the clock, CUSHION_S ahead, and a click
    # goes in where it falls due. Its stamp is the moment its first frame is
    # due on that pace (the write's time plus what is queued ahead of it).
    r, w = os.pipe()
    player = procs.start("pacat (FM-1)", [
        "pacat", "-d", FM1_SINK, "--latency-msec=%d" % LATENCY_MS, "--raw", "--format=s16le",
        "--rate=%d" % RATE, "--channels=2"], stdin=r, env=rig.env)
    os.close(r)
    stamps = []
    try:
        t0 = now()
        written = 0  # frames

        def feed(until, click=False):
            nonlocal written
            frames = int((until - t0 + CUSHION_S) * RATE) - written
            data = CLICK if click else b""
            if frames * 4 > len(data):
                data += bytes(frames * 4 - len(data))
            os.write(w, data)
            written += len(data) // 4
        # Start-up, the capture's first blocks and the ring's steering settle.
        while now() < t0 + SETTLE_S:
            time.sleep(FEED_S)
            feed(now())
        end = now() + seconds
        due = now() + random.uniform(*GAP_S)
        while now() < end:
            time.sleep(max(0.0, min(FEED_S, due - now())))
            t = now()
            if t >= due:
                stamps.append(t0 + written / RATE)
                feed(t, click=True)
                due = t + random.uniform(*GAP_S)
            else:
                feed(t)
        stop_at = now() + 0.5
        while now() < stop_at:
            time.sleep(FEED_S)
            feed(now())
    finally:
        os.close(w)
    procs.stop(player)
    s.stop_program()
    procs.stop(s.recorder)
    for parec, recorder in ((out_parec, out_rec), (in_parec, in_rec)):
        procs.stop(parec)
        procs.stop(recorder, 30.0)  # it ends by itself once parec's pipe closes

    out_times, out_spread = heard(out_raw, out_stamps, "%d frames, codec" % frames)
    in_times, in_spread = heard(in_raw, in_stamps, "%d frames, FM-1" % frames)
    # Nothing but the clicks plays into the FM-1's sink, so each onset there
    # is one; each onset at the codec is matched to the one before it.
    from_sink, unmatched = match(in_times, out_times)
    say("%d frames: %d clicks written, %d at the FM-1's sink, %d heard, %d heard matching none; "
        "frame clock spread %.2f ms (codec), %.2f ms (FM-1)"
        % (frames, len(stamps), len(in_times), len(from_sink), unmatched, out_spread, in_spread))
    if len(from_sink) < 10:
        raise Failed("only %d of %d clicks heard: %s" % (len(from_sink), len(stamps), s.tail_err()))
    ds = [d for _, d in from_sink]
    say("%d frames: %.1f ms least, %.1f ms most" % (frames, min(ds), max(ds)))
    # The clicks' stamps against the codec too, as a check on the above: they
    # add the server's queue ahead of the FM-1's sink, which wanders by some
    # milliseconds with the pace of the writes.
    to_sound, _ = match(stamps, out_times)
    return to_sound, from_sink


def line(name, frames, pairs):
    ds = [d for _, d in pairs]
    g = growth(pairs)
    return "%s, %d frames: %.1f ms median (%.1f-%.1f, 5th-95th), growth %s" % (
        name, frames, median(ds), percentile(ds, 5), percentile(ds, 95),
        "%+.1f ms" % g if g is not None else "unknown")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--drum", required=True, help="the tumble-drum binary")
    ap.add_argument("--quick", action="store_true", help="60 s a buffer size")
    ap.add_argument("--seconds", type=float, default=None,
                    help="clicking, per buffer size (default 300 at 512 frames, 60 at others)")
    ap.add_argument("--frames", default="512,128", help="buffer sizes, comma-separated (default 512,128)")
    ap.add_argument("--keep", help="copy the recordings and logs into this folder")
    args = ap.parse_args()
    args.drum = os.path.abspath(args.drum)
    sizes = [int(n) for n in args.frames.split(",")]
    if not os.access(args.drum, os.X_OK):
        sys.exit("fm1 monitor: no program at " + args.drum)
    enter_sandbox(__file__, "fm1")

    def interrupted(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGHUP, interrupted)

    def seconds_for(frames):
        if args.seconds is not None:
            return args.seconds
        return 60.0 if args.quick or frames != 512 else 300.0

    procs = Processes()
    top = tempfile.mkdtemp(prefix="tumble-fm1-")
    results = {}
    failures = 0
    loads = []
    try:
        rig = Rig(procs, top, args)
        try:
            rig.start_pulse()
            rig.start_x()
            for frames in sizes:
                loads.append(load_average())
                mark = procs.mark()
                try:
                    results[frames] = session(rig, procs, args, frames, seconds_for(frames))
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
        if frames in results:
            to_sound, from_sink = results[frames]
            print(line("fm1 monitor", frames, from_sink))
            if to_sound:
                say(line("from the clicks' stamps", frames, to_sound))
    if loads:
        print("fm1 monitor timing load average: %.2f" % (sum(loads) / len(loads)))
    sys.stdout.flush()
    return 1 if failures or not results else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        say("interrupted; everything it started is stopped")
        sys.exit(130)
