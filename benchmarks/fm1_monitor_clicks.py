#!/usr/bin/env python3
"""fm1_monitor_clicks.py — whether the FM-1 heard through the handheld, SOUND
ALL ON THE FLIP, stays free of clicks for minutes on end when the FM-1's clock
and the codec's are 100 ppm apart: the capture's ring must be steered to
follow, and every slip of it would be heard. Measured on the real program, on
the rig of fm1_monitor_timing.py (imported from it and from edge_timing.py and
exit_time.py).

usage: fm1_monitor_clicks.py --drum BUILD/tumble-drum [--quick] [--seconds S]
                             [--ppm P,P] [--keep DIR]
       fm1_monitor_clicks.py --self-check

Null sinks all keep the sound server's one clock, so here the FM-1's audio is
a pipe source ("FM-1"), which hands out what is written into its pipe as it
comes and waits when nothing is: its clock is the writer's. The script writes a
1 kHz sine at half scale into it, paced by CLOCK_MONOTONIC, always a little
ahead so the source never waits. The program finds the FM-1 by its MIDI side (a
pty) and its capture by the name, and plays nothing but the FM-1 into the
codec's sink "rk817", whose monitor is recorded for the whole run. The null
sink's clock is some hundreds of ppm off CLOCK_MONOTONIC, and by a different
amount with the program's stream on it, so it is measured from that recording
once the program plays (MEASURE_S), and the FM-1 is then written at the codec's
rate times 1 + P/1e6 (trimmed once more after SETTLE_S, from twice the time).
Then S seconds are analysed (default 300, 60 with --quick), for each P (default
+100 and -100). The FM-1's source is recorded too: the two clocks' fits over
the analysed part say how far apart they really were.

In the settled part of the recording, two detectors look for a click:
  - the steepest sample-to-sample step, against the steepest a sine at the level
    heard has (the soft clip taken into account); a jump at a slip shows there;
  - the sine's recurrence x[n+1] + x[n-1] - 2 cos(w) x[n], which is zero for a
    sine of frequency w, on the recording with the soft clip undone: rounding
    leaves a few LSB, and a dropped or repeated frame or block, a gap, a fade
    or a jump stands far above that anywhere in the cycle. Every frame whose
    residual is above RESIDUAL_TIMES the run's median (and above
    RESIDUAL_FLOOR) counts; those within CLICK_MERGE frames of each other make
    one click.
One line a P goes to stdout ("fm1 monitor clicks, +100 ppm, 300 s: 0 clicks
(steepest step ...; largest residual ... LSB, median ...)"); the details (the
clocks, the level and frequency heard, where any click was and any pause just
before it in the FM-1's writes or its source, gaps, how far the delay moved,
the program's complaints) go to stderr. The pipe source's thread and the
recorders run at the sinks' and the writer's real-time priority, so that a busy
machine shows in the figures as the program's faults, not the stand-in's. Non-zero when a click is
found or a run failed.

--self-check needs no program: it runs the detectors on made-up recordings, a
clean sine and the same with the faults a slipping ring makes, and fails unless
it finds none in the first and each fault in the others.
"""

import argparse
import array
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from edge_timing import (Failed, Processes, Session, enter_sandbox, frame_clock,  # noqa: E402
                         load_average, median, now, wait_for)
from edge_timing import RATE, SINK  # noqa: E402
from exit_time import Rig  # noqa: E402  (the codec's sink and the display)
from fm1_monitor_timing import make_project  # noqa: E402

TONE_HZ = 1000
TONE_LEVEL = 0.5          # of full scale, as written into the FM-1's pipe
# 441 frames hold exactly ten cycles at 44.1 kHz: the sine is written from one table.
TABLE_FRAMES = 441
# How often the pipe is written to: the FM-1, like any USB audio device, hands
# over a packet every millisecond. The source passes on what it reads at once,
# so a writer waking every 5 ms would take 5 ms off the capture ring's margin.
FEED_S = 0.001
CUSHION_S = 0.020         # how far ahead of its pace: the source never waits
MEASURE_S = 15.0          # the codec sink's clock, measured with the program playing
SETTLE_S = 10.0           # after the FM-1's pace is set, left out of the analysis
TAIL_S = 0.5              # the end of the recording, left out too
# The mixer's output is tanh(y) * OUT_SCALE, truncated to 16 bits.
OUT_SCALE = 32000.0
FULL_SCALE = 32768.0
STEP_SLACK = 4            # LSB above the sine's steepest step: rounding, the resampler
RESIDUAL_TIMES = 12       # a click's residual: this many times the run's median...
RESIDUAL_FLOOR = 12.0     # ...and at least this many LSB
CLICK_MERGE = 441         # frames (10 ms): closer residuals than this are one click
GAP_FRAMES = 64           # this long below a quarter of the level is a gap
WRITER_PRIORITY = 20      # as the recorders': the FM-1's clock must not wait for a core
# A wait this long in the FM-1's writes, or in what its source hands out, can
# empty the capture's ring (about 11 ms of fill at 512 frames): a click it
# explains is the stand-in's, not the program's, and is said so.
STALL_S = 0.008
SOURCE_PRIORITY = 5       # the server's own for its sinks' threads


def say(text):
    print("fm1 clicks: " + text, file=sys.stderr, flush=True)


# ---- The analysis: pure arithmetic on a list of samples ----

def unclip_table():
    """Each 16-bit output value mapped back through the soft clip, in LSB of
    OUT_SCALE: what the mixer had before tanh, which for the FM-1 alone is a
    resampled sine."""
    top = math.atanh(32767 / OUT_SCALE) if 32767 < OUT_SCALE else math.atanh(0.9999)
    table = []
    for v in range(-32768, 32768):
        t = v / OUT_SCALE
        table.append(OUT_SCALE * (math.atanh(t) if -0.9999 < t < 0.9999 else math.copysign(top, t)))
    return table


def analyse(x, rate=RATE):
    """The detectors over x (16-bit samples of one channel, the settled part).
    A dict of the figures; raises Failed if there is no sine to judge."""
    n = len(x)
    if n < rate:
        raise Failed("under a second of sound to analyse")
    # The level: the median of each second's peak, so a click cannot raise it.
    peaks = [max(max(x[i:i + rate]), -min(x[i:i + rate])) for i in range(0, n - rate + 1, rate)]
    level = median(peaks)
    if level < 1000:
        raise Failed("no sine heard (peak %d)" % level)

    # One pass: the steepest step, the upward zero crossings (for the
    # frequency) and the gaps.
    quarter = level / 4
    steep = 0
    steep_at = 0
    first_cross = last_cross = None
    crossings = 0
    gaps = []
    quiet_from = 0
    prev = x[0]
    for i in range(1, n):
        v = x[i]
        d = v - prev
        if d > steep or -d > steep:
            steep = abs(d)
            steep_at = i
        if prev < 0 <= v:
            at = i - 1 + (-prev) / d  # interpolated between the two
            if first_cross is None:
                first_cross = at
            last_cross = at
            crossings += 1
        if v > quarter or v < -quarter:
            if i - quiet_from > GAP_FRAMES:
                gaps.append((quiet_from, i - quiet_from))
            quiet_from = i
        prev = v
    if n - quiet_from > GAP_FRAMES:
        gaps.append((quiet_from, n - quiet_from))
    if crossings < 3:
        raise Failed("no sine heard (%d crossings)" % crossings)
    cycle = (last_cross - first_cross) / (crossings - 1)  # frames
    w = 2 * math.pi / cycle

    # The steepest step a sine at this level has: across its zero crossing,
    # where the soft clip is at its steepest.
    table = unclip_table()
    pre_peak = table[int(level) + 32768]  # the level before the clip
    sine_steep = 2 * OUT_SCALE * math.tanh(pre_peak / OUT_SCALE * math.sin(w / 2))

    # The recurrence, on the soft clip undone. Its median comes from a
    # histogram (tenths of an LSB), so no list of millions is kept.
    k = 2 * math.cos(w)
    bins = [0] * 1001
    floor_lsb = RESIDUAL_FLOOR
    high = []  # (frame, residual) above the floor: few, unless something is wrong
    worst = 0.0
    worst_at = 0
    y0 = table[x[0] + 32768]
    y1 = table[x[1] + 32768]
    for i in range(2, n):
        y2 = table[x[i] + 32768]
        r = y2 + y0 - k * y1
        if r < 0:
            r = -r
        b = int(r * 10)
        bins[b if b < 1000 else 1000] += 1
        if r > floor_lsb:
            if len(high) < 100000:
                high.append((i - 1, r))
            if r > worst:
                worst = r
                worst_at = i - 1
        y0 = y1
        y1 = y2
    half = (n - 2) / 2
    seen = 0
    med = 0.0
    for b, c in enumerate(bins):
        seen += c
        if seen >= half:
            med = (b + 0.5) / 10
            break
    threshold = max(RESIDUAL_TIMES * med, RESIDUAL_FLOOR)
    clicks = []  # (first frame, last frame, largest residual)
    for i, r in high:
        if r <= threshold:
            continue
        if clicks and i - clicks[-1][1] <= CLICK_MERGE:
            a, _, m = clicks[-1]
            clicks[-1] = (a, i, max(m, r))
        else:
            clicks.append((i, i, r))
    step_click = steep > sine_steep + STEP_SLACK
    if worst == 0.0:
        worst = max((b + 1) / 10 for b, c in enumerate(bins) if c)  # all under the floor
    return {"frames": n, "level": level, "cycle": cycle, "hz": rate / cycle, "steep": steep,
            "steep_at": steep_at, "sine_steep": sine_steep, "step_click": step_click,
            "median": med, "worst": worst, "worst_at": worst_at, "threshold": threshold,
            "clicks": clicks, "gaps": gaps, "crossings": crossings, "first_cross": first_cross}


def click_count(a):
    """Clicks found by either detector (a step above the sine's steepest is one,
    unless the residual already counts one there)."""
    count = len(a["clicks"])
    if a["step_click"] and not any(lo - CLICK_MERGE <= a["steep_at"] <= hi + CLICK_MERGE
                                   for lo, hi, _ in a["clicks"]):
        count += 1
    return count


def summary(a):
    return ("steepest step %.4f of full scale against the sine's %.4f; largest residual %.1f LSB, median %.1f"
            % (a["steep"] / FULL_SCALE, a["sine_steep"] / FULL_SCALE, a["worst"], a["median"]))


# ---- The self-check: the detectors against made-up faults ----

def heard_sine(frames, gain, phase=0.0, rate=RATE, hz=TONE_HZ * 1.0001):
    """What the codec's sink would hold: a sine at the mixer's level through
    its soft clip, truncated to 16 bits as the mixer does, 100 ppm off."""
    w = 2 * math.pi * hz / rate
    return [int(math.tanh(gain * math.sin(w * i + phase)) * OUT_SCALE) for i in range(frames)]


def self_check():
    gain = TONE_LEVEL * 2.0 * 0.7  # the default input gain and the mix's 0.7
    frames = 10 * RATE
    clean = heard_sine(frames, gain)
    mid = frames // 2
    # The same with a peak right at mid, where a single frame lost moves the
    # wave least.
    w = 2 * math.pi * TONE_HZ * 1.0001 / RATE
    at_peak = heard_sine(frames, gain, phase=math.pi / 2 - w * mid)
    faults = [
        ("a 64-frame block dropped", clean[:mid] + clean[mid + 64:]),
        ("a 64-frame block repeated", clean[:mid] + clean[mid - 64:]),
        ("one frame dropped at a peak", at_peak[:mid] + at_peak[mid + 1:]),
        ("one frame repeated", clean[:mid] + clean[mid - 1:]),
        # The ring running dry: the last sample fading by 0.99 a frame, then the sine again.
        ("a 200-frame gap faded", clean[:mid] + [int(clean[mid - 1] * 0.99 ** k) for k in range(1, 201)]
         + clean[mid + 200:]),
        ("a 2 % level jump", clean[:mid] + [int(v * 1.02) for v in clean[mid:]]),
        ("a jump of 40 LSB", clean[:mid] + [v + 40 for v in clean[mid:]]),
    ]
    failed = 0
    t = now()
    a = analyse(array.array("h", clean))
    say("self-check, clean: %d clicks (%s)" % (click_count(a), summary(a)))
    if click_count(a) != 0 or a["gaps"]:
        say("self-check: FAILED: the clean sine counts a click")
        failed += 1
    for name, x in faults:
        a = analyse(array.array("h", x))
        found = click_count(a)
        where = ", ".join("%.4f s" % (lo / RATE) for lo, _, _ in a["clicks"]) or "-"
        say("self-check, %s at %.4f s: %d click(s) at %s (%s)" % (name, mid / RATE, found, where, summary(a)))
        near = all(abs(lo - mid) < CLICK_MERGE for lo, _, _ in a["clicks"])
        if found != 1 or not near:
            say("self-check: FAILED: %s is not one click where it was made" % name)
            failed += 1
    say("self-check: %d made-up recordings in %.1f s" % (len(faults) + 1, now() - t))
    print("fm1 monitor clicks self-check: %s"
          % ("FAILED" if failed else "ok, every fault found, none in the clean sine"))
    return 1 if failed else 0


# ---- The run on the real program ----

def tone_table():
    """TABLE_FRAMES of the sine, stereo s16le: ten whole cycles."""
    samples = array.array("h")
    for i in range(TABLE_FRAMES):
        v = int(round(TONE_LEVEL * 32767 * math.sin(2 * math.pi * TONE_HZ * i / RATE)))
        samples.extend((v, v))
    return samples.tobytes()


def clock_ppm(stamps, t_from, t_to):
    """How fast a recorded device's frames came against CLOCK_MONOTONIC
    between two moments, in ppm; the fit's spread in ms; frames to time."""
    at_time, fit_spread = frame_clock([p for p in stamps if t_from <= p[0] <= t_to])
    seconds_per_second = (at_time(RATE * 100) - at_time(0)) / 100
    return (1 / seconds_per_second - 1) * 1e6, fit_spread, at_time


def apart(fm1_ppm, codec_ppm):
    return ((1 + fm1_ppm * 1e-6) / (1 + codec_ppm * 1e-6) - 1) * 1e6


def read_stamps(path):
    with open(path) as f:
        return [tuple(map(float, line.split())) for line in f]


class Recorder(threading.Thread):
    """The codec sink's monitor read here rather than by edge_timing.py's
    recorder, so its clock can be fitted while the run goes on: the FM-1's
    pace is set from it. Each chunk is stamped as edge_timing.py's recorder
    stamps them; the audio goes to a file."""

    def __init__(self, procs, env, sink, raw):
        super().__init__(daemon=True)
        self.stamps = []  # (time, bytes so far); appended to only
        self.raw = raw
        r, w = os.pipe()
        self.fd = r
        self.parec = procs.start("parec (%s)" % sink, [
            "parec", "--latency-msec=2", "-d", sink + ".monitor", "--raw", "--format=s16le",
            "--rate=%d" % RATE, "--channels=2"], stdout=w, env=env, preexec_fn=recorder_realtime)
        os.close(w)

    def run(self):
        realtime(True)
        total = 0
        with open(self.raw, "wb") as raw:
            while True:
                data = os.read(self.fd, 65536)
                t = now()
                if not data:
                    break
                raw.write(data)
                total += len(data)
                self.stamps.append((t, total))
        os.close(self.fd)


class Writer(threading.Thread):
    """The FM-1's clock: the sine written into the pipe source, paced by
    CLOCK_MONOTONIC at `pace` frames a second, CUSHION_S ahead, until told to
    stop. The pace may be changed on the way; the sine goes on unbroken."""

    def __init__(self, fd, pace):
        super().__init__(daemon=True)
        self.fd = fd
        self.table = tone_table()
        self.lock = threading.Lock()
        self.pace = pace
        self.t0 = now()
        self.base = 0.0    # frames due by t0
        self.written = 0   # frames, including those pending
        self.pending = b""
        self.longest = 0.0  # the longest wait between writes since reset()
        self.stalls = []    # (from, seconds): each wait longer than STALL_S
        self.stop = threading.Event()
        self.error = None

    def set_pace(self, pace):
        with self.lock:
            t = now()
            self.base += (t - self.t0) * self.pace
            self.t0 = t
            self.pace = pace

    def reset(self):
        self.longest = 0.0

    def run(self):
        realtime(True)
        last = now()
        try:
            while not self.stop.is_set():
                time.sleep(FEED_S)
                t = now()
                self.longest = max(self.longest, t - last)
                if t - last > STALL_S:
                    self.stalls.append((last, t - last))
                last = t
                with self.lock:
                    due = int(self.base + (t - self.t0 + CUSHION_S) * self.pace)
                frames = due - self.written
                if frames <= 0:
                    continue
                start = self.written % TABLE_FRAMES
                data = bytearray(self.pending)
                while len(data) < len(self.pending) + frames * 4:
                    data += self.table[start * 4:]
                    start = 0
                del data[len(self.pending) + frames * 4:]
                self.written += frames
                try:
                    sent = os.write(self.fd, data)
                except BlockingIOError:
                    sent = 0
                # A full pipe: the source has stopped reading. What did not
                # go in goes first next time, so the sine stays unbroken.
                self.pending = data[sent:]
                if len(self.pending) > RATE * 4:
                    raise OSError("the FM-1's source has read nothing for a second")
        except OSError as e:
            self.error = e


def load_pipe_source(rig, path, name):
    """The FM-1's audio: a pipe source named as the FM-1 is, so the program's
    capture search finds it (the null sink "FM-1"'s monitor is not listed).
    The module's index, to unload it by: a second one left behind would be
    listed "FM-1" too, and found first."""
    out = subprocess.run(["pactl", "load-module", "module-pipe-source", "source_name=" + name, "file=" + path,
                          "format=s16le", "rate=%d" % RATE, "channels=2",
                          "source_properties=device.description=FM-1"],
                         env=rig.env, capture_output=True, text=True)
    if out.returncode != 0:
        raise Failed("no pipe source: " + out.stderr.strip())
    wait_for("the pipe", lambda: os.path.exists(path))
    return out.stdout.strip()


def recorder_realtime():
    """parec at the writer's priority: with 2 ms of buffer, a parec left
    waiting for a core on a busy machine loses frames, and the recording
    then holds a splice that nobody heard."""
    realtime(True)


def source_realtime(procs):
    """The server runs its null sinks' threads at SCHED_RR, as it would a
    sound card's, but not the pipe source's: on a busy machine that thread then
    waits 10 ms and more for a core, and the FM-1 would seem to stall. So it is
    given its sinks' priority."""
    server = [p for name, p in procs.running if name == "pulseaudio"]
    if not server:
        return 0
    done = 0
    task = "/proc/%d/task" % server[0].pid
    for tid in os.listdir(task):
        try:
            with open(os.path.join(task, tid, "comm")) as f:
                if f.read().strip() != "pipe-source":
                    continue
            os.sched_setscheduler(int(tid), os.SCHED_RR, os.sched_param(SOURCE_PRIORITY))
            done += 1
        except OSError:
            pass
    return done


def unload(rig, module):
    subprocess.run(["pactl", "unload-module", module], env=rig.env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def realtime(on):
    """The calling thread (Linux schedules threads one by one) at SCHED_FIFO:
    the FM-1's clock must not wait for a core, nor a chunk's stamp."""
    try:
        if on:
            os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(WRITER_PRIORITY))
        else:
            os.sched_setscheduler(0, os.SCHED_OTHER, os.sched_param(0))
    except OSError:
        pass  # not allowed: at normal priority


def session(rig, procs, args, ppm, seconds):
    """One program, the FM-1 written to at `ppm` from the codec's clock, for
    MEASURE_S + SETTLE_S + seconds; the analysis of what the codec's sink
    played."""
    env = dict(rig.env,
               # The default device fails, so the output search finds the codec by name.
               PULSE_SINK="no-such-sink")
    s = Session(types.SimpleNamespace(env=env, display=rig.display, dir=rig.dir), procs, args.drum,
                "ppm%+d" % ppm)
    make_project(s.game)
    s.plug_fm1()
    pipe = os.path.join(s.dir, "fm1.pipe")
    source = "fm1pipe_%s%d" % ("p" if ppm >= 0 else "m", abs(ppm))
    module = load_pipe_source(rig, pipe, source)
    if not source_realtime(procs):
        say("%+d ppm: the pipe source's thread runs at normal priority" % ppm)
    # Opened before the program looks: the source hands out nothing until
    # written to. Not blocking, so that a source that stops reading cannot
    # hold the writer up for good.
    fd = os.open(pipe, os.O_WRONLY | os.O_NONBLOCK)
    writer = Writer(fd, RATE * (1 + ppm * 1e-6))
    writer.start()
    codec = Recorder(procs, rig.env, SINK, os.path.join(s.dir, "codec.raw"))
    codec.start()
    in_raw, in_stamps, in_parec, in_rec = record_source(procs, rig.env, source, s)
    try:
        s.start_program()

        def capturing():
            if s.program.poll() is not None:
                raise Failed("tumble-drum ended with %d: %s" % (s.program.returncode, s.tail_err()))
            if writer.error:
                raise Failed("the FM-1's pipe: %s" % writer.error)
            with open(s.err) as f:
                return "fm1: capture device" in f.read()
        wait_for("tumble-drum to open the FM-1's capture", capturing)
        # The codec's clock as it runs with the program playing into it: a
        # null sink's differs from CLOCK_MONOTONIC by some hundreds of ppm,
        # and by a different amount idle and with the program's stream. Fitted
        # once to set the FM-1's pace, and again over the settling, with twice
        # the time, to trim it by the few ppm the first fit leaves.
        t_measure = now() + 1.0  # the program's first second left out
        time.sleep(MEASURE_S)
        codec_ppm, fit_spread, _ = clock_ppm(codec.stamps[:], t_measure, now())
        writer.set_pace(RATE * (1 + codec_ppm * 1e-6) * (1 + ppm * 1e-6))
        time.sleep(SETTLE_S)
        codec_ppm, fit_spread, _ = clock_ppm(codec.stamps[:], t_measure, now())
        writer.set_pace(RATE * (1 + codec_ppm * 1e-6) * (1 + ppm * 1e-6))
        say("%+d ppm: the codec's clock %+.1f ppm against CLOCK_MONOTONIC (fit spread %.2f ms); the FM-1 "
            "written at %+.1f" % (ppm, codec_ppm, fit_spread, (writer.pace / RATE - 1) * 1e6))
        t_settled = now()
        writer.reset()
        time.sleep(seconds)
        t_end = now()
        longest = writer.longest
        if writer.error:
            raise Failed("the FM-1's pipe: %s" % writer.error)
        time.sleep(TAIL_S + 0.5)
        # The FM-1 goes on playing while the program ends, as a device on a
        # cable would.
        s.stop_program()
    finally:
        writer.stop.set()
        writer.join()
        os.close(fd)
        unload(rig, module)
    procs.stop(s.recorder)
    for parec in (codec.parec, in_parec):
        procs.stop(parec)
    codec.join(30.0)
    with open(os.path.join(s.dir, "codec.txt"), "w") as f:  # as edge_timing.py's recorder leaves them
        f.writelines("%.6f %d\n" % p for p in codec.stamps)
    procs.stop(in_rec, 30.0)  # it ends by itself once parec's pipe closes

    with open(s.err) as f:
        err = f.read()
    complaints = [line for line in err.splitlines()
                  if "late buffer" in line or ("fm1:" in line and "capture device" not in line
                                               and "MIDI on" not in line)]
    out_ppm, out_spread, at_time = clock_ppm(codec.stamps, t_settled, t_end)
    in_ppm, in_spread, _ = clock_ppm(read_stamps(in_stamps), t_settled, t_end)
    say("%+d ppm: over the run, against CLOCK_MONOTONIC: codec %+.1f ppm, FM-1 %+.1f ppm: the FM-1 %+.1f ppm "
        "of the codec (fit spreads %.2f, %.2f ms); the writer waited %.1f ms at most between writes"
        % (ppm, out_ppm, in_ppm, apart(in_ppm, out_ppm), out_spread, in_spread, longest * 1000))

    # The settled part, from the codec's frames put on CLOCK_MONOTONIC.
    t_zero = at_time(0)
    per_frame = (at_time(RATE * 100) - t_zero) / (RATE * 100)
    lo = max(0, int((t_settled - t_zero) / per_frame))
    hi = int((t_end - t_zero) / per_frame)
    samples = array.array("h")
    with open(codec.raw, "rb") as f:
        f.seek(lo * 4)
        data = f.read((hi - lo) * 4)
    samples.frombytes(data[: len(data) // 4 * 4])
    left, right = samples[0::2], samples[1::2]
    if left != right:
        say("%+d ppm: the two channels differ" % ppm)
    if len(left) < (hi - lo) * 0.99:
        raise Failed("the recording stops %.1f s short" % ((hi - lo - len(left)) / RATE))
    t = now()
    a = analyse(left)
    a["ppm_apart"] = apart(in_ppm, out_ppm)
    # Whether the delay stayed put: the sine's cycles heard against those the
    # FM-1 played in the same time. A difference is the delay growing (or
    # shrinking) by that many cycles over the run.
    played_hz = TONE_HZ * (1 + a["ppm_apart"] * 1e-6)  # a codec frame's worth of the FM-1's
    a["delay_drift_ms"] = (played_hz - a["hz"]) / played_hz * len(left) / RATE * 1000
    say("%+d ppm: %d frames analysed (%.1f s) in %.1f s: level %d (%.3f of full scale), %.4f Hz heard, "
        "%.4f played, in the codec's frames; residual threshold %.1f LSB; %d gap(s); the delay moved "
        "%+.2f ms over the run"
        % (ppm, a["frames"], a["frames"] / RATE, now() - t, a["level"], a["level"] / FULL_SCALE, a["hz"],
           played_hz, a["threshold"], len(a["gaps"]), a["delay_drift_ms"]))
    # Each click put on CLOCK_MONOTONIC, beside any wait just before it in the
    # FM-1's writes or in its source (the ring empties some ms after such a
    # wait begins, and is set again some ms after it ends).
    fm1_stamps = read_stamps(in_stamps)
    source_waits = [(p[0], q[0] - p[0]) for p, q in zip(fm1_stamps, fm1_stamps[1:]) if q[0] - p[0] > STALL_S]

    def explained(t, waits):
        return [(t0, d) for t0, d in waits if t0 - 0.005 <= t <= t0 + d + 0.100]
    for first, last_, r in a["clicks"][:40]:
        t = at_time(lo + first)
        why = ["the writer waited %.1f ms from %.1f ms before" % (d * 1000, (t - t0) * 1000)
               for t0, d in explained(t, writer.stalls)]
        why += ["the FM-1's source handed out nothing for %.1f ms from %.1f ms before" % (d * 1000, (t - t0) * 1000)
                for t0, d in explained(t, source_waits)]
        say("%+d ppm: click at %.4f s into the settled part (%d frames), residual %.1f LSB%s"
            % (ppm, first / RATE, last_ - first + 1, r, "; " + ", ".join(why) if why else ""))
        if why:
            a["explained"] = a.get("explained", 0) + 1
    say("%+d ppm: %d wait(s) over %.0f ms in the FM-1's writes, %d in its source's chunks"
        % (ppm, len([w for w in writer.stalls if t_settled <= w[0] <= t_end]), STALL_S * 1000,
           len([w for w in source_waits if t_settled <= w[0] <= t_end])))
    for at, length in a["gaps"][:20]:
        say("%+d ppm: gap at %.4f s, %d frames" % (ppm, at / RATE, length))
    if a["step_click"]:
        say("%+d ppm: a step of %d LSB at %.4f s, above the sine's %.0f" % (
            ppm, a["steep"], a["steep_at"] / RATE, a["sine_steep"]))
    for line in complaints[:10]:
        say("%+d ppm: the program said: %s" % (ppm, line))
    if not complaints:
        say("%+d ppm: the program said nothing of late buffers or of the FM-1's capture" % ppm)
    a["complaints"] = complaints
    return a


def record_source(procs, env, source, s):
    """The FM-1's source recorded as the capture gets it, each chunk stamped:
    its clock should be the writer's, and the figure shows whether it was."""
    r, w = os.pipe()
    raw = os.path.join(s.dir, "fm1.raw")
    stamps = os.path.join(s.dir, "fm1.txt")
    parec = procs.start("parec (FM-1)", [
        "parec", "--latency-msec=2", "-d", source, "--raw", "--format=s16le",
        "--rate=%d" % RATE, "--channels=2"], stdout=w, env=env, preexec_fn=recorder_realtime)
    recorder = procs.start("sound recorder (FM-1)", [sys.executable, os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "edge_timing.py"), "_record-sound", raw, stamps], stdin=r)
    os.close(r)
    os.close(w)
    return raw, stamps, parec, recorder


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--drum", help="the tumble-drum binary")
    ap.add_argument("--quick", action="store_true", help="60 s a run")
    ap.add_argument("--seconds", type=float, default=None, help="analysed, per run (default 300)")
    ap.add_argument("--ppm", default="100,-100",
                    help="the FM-1's clock against the codec's, comma-separated (default 100,-100)")
    ap.add_argument("--keep", help="copy the recordings and logs into this folder")
    ap.add_argument("--self-check", action="store_true", help="the detectors on made-up faults; no program")
    args = ap.parse_args()
    if args.self_check:
        return self_check()
    if not args.drum:
        ap.error("--drum is needed")
    args.drum = os.path.abspath(args.drum)
    offsets = [int(p) for p in args.ppm.split(",")]
    seconds = args.seconds if args.seconds is not None else 60.0 if args.quick else 300.0
    if not os.access(args.drum, os.X_OK):
        sys.exit("fm1 clicks: no program at " + args.drum)
    enter_sandbox(__file__, "fm1clicks")

    def interrupted(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGHUP, interrupted)

    procs = Processes()
    top = tempfile.mkdtemp(prefix="tumble-fm1clicks-")
    results = {}
    failures = 0
    loads = []
    started = now()
    try:
        rig = Rig(procs, top, args)
        try:
            rig.start_pulse()
            rig.start_x()
            for ppm in offsets:
                loads.append(load_average())
                mark = procs.mark()
                try:
                    results[ppm] = session(rig, procs, args, ppm, seconds)
                except Failed as e:
                    say("%+d ppm: failed: %s" % (ppm, e))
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

    clicks = 0
    for ppm in offsets:
        if ppm in results:
            a = results[ppm]
            n = click_count(a)
            clicks += n + len(a["gaps"])
            said = "".join("; the program: " + line for line in a["complaints"][:3])
            print("fm1 monitor clicks, %+d ppm, %.0f s: %d click%s (%s%s)"
                  % (ppm, a["frames"] / RATE, n, "" if n == 1 else "s", summary(a), said))
            if a["complaints"]:
                failures += 1
    say("%d run(s) in %.0f s" % (len(offsets), now() - started))
    if loads:
        print("fm1 monitor clicks load average: %.2f" % (sum(loads) / len(loads)))
    sys.stdout.flush()
    return 1 if failures or clicks or not results else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        say("interrupted; everything it started is stopped")
        sys.exit(130)
