#!/usr/bin/env python3
"""edge_timing.py — the groovebox's timing as the outside world meets it: the
MIDI clock an FM-1 receives, what a sample load does to that clock, and how the
sound and the passed-on clock sit against a network bridge's beat. Measured on
the real program behind a PulseAudio null sink, with a pseudo-terminal standing
in for the FM-1's raw MIDI device, keys pressed on a virtual X display and
tumble-bridge on loopback.

usage: edge_timing.py --drum BUILD/tumble-drum --bridge BUILD/tumble-bridge
                      [--quick] [--runs N] [--seconds S] [--follow-seconds S]
                      [--only clock|follow] [--keep DIR]

Each run plays two sessions of the program, each with a fresh game directory:
  1. started with START (Return), 120 BPM, one click a beat: the clock bytes at
     the FM-1's end are timed against a straight line fitted through them, over
     S seconds (default 35), and so are the same clock's bytes at two USB MIDI
     controllers plugged beside the FM-1; then a 30 s stereo 48 kHz WAV is put
     on a pad three times through the pad sheet, as a user does it (SELECT +
     pad opens the sheet, DOWN moves onto the next file and previews it, A sets
     it), and the gaps between clock bytes around each load are taken.
  2. following `tumble-bridge --bpm 120 --jitter 2` over loopback, started by
     the bridge's start: the click onsets recorded from the sink's monitor, and
     the clock passed on to the FM-1, against the bridge's beat, over S seconds
     (default 60).
One figure a line goes to stdout ("midi clock jitter: 0.41 ms mean, 1.20 ms
p95, 9.80 ms worst"): the median over the runs (default 3) of each run's
figure. Each run's own figures, and what was started and stopped, go to stderr.

Everything runs inside network, process and mount namespaces of its own (the
script enters them itself), so nothing the groovebox broadcasts can leave the
machine, and whatever is left when the script dies is ended with it. Every
process it starts is also stopped by its own pid, on failure and on Ctrl-C too.

Timestamps are CLOCK_MONOTONIC, read by small recorder processes (this same
file, with a sub-command) that do nothing else: the pty's bytes as each read
returns, the monitor's chunks as they arrive, the bridge's datagrams with the
kernel's receive stamp.
"""

import argparse
import array
import ctypes
import math
import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import tty
import wave

RATE = 44100            # the sink's and the groovebox's frames per second
BPM = 120
CLOCKS_PER_BEAT = 24
BRIDGE_PORT = 5999      # inside our own network namespace nothing else listens
SINK = "rk817"          # the handheld's codec: the device the program opens
CLICK_PAD = 1
LOAD_PAD = 2            # the pad the long WAV goes on: RIGHT in bank A
LOADS = 3
LOAD_SECONDS = 30
LOAD_RATE = 48000
SETTLE_S = 1.0          # the first beat after START is left out of the steady figures
FOLLOW_COUNT_IN_MS = 3000  # the bridge's clock runs this long before its start
# The recorders' real-time priority: they block until a byte or a chunk comes,
# then stamp it and block again, so they never hold a core for long.
RECORDER_PRIORITY = 20
WAIT_S = 30             # how long a step may take on a loaded machine before it counts as never
# The controllers plugged beside the FM-1 in the clock session: (card, short
# name, long name). The program takes the long name, after " - ", for its own.
CONTROLLERS = [(2, "Pads", "Pad Controller"), (3, "Keys", "Key Controller")]
# The one sender writes each clock to the FM-1 and every controller in turn,
# so a window's edges can fall between them: this many bytes either way.
CLOCK_COUNT_SLACK = 2


def now():
    return time.clock_gettime(time.CLOCK_MONOTONIC)


def say(text):
    print("edge: " + text, file=sys.stderr, flush=True)


class Failed(Exception):
    pass


# ---- The sandbox ----

def only_loopback():
    # /proc/self/net/dev lists the interfaces of this process's own network namespace.
    try:
        with open("/proc/self/net/dev") as f:
            lines = f.read().splitlines()[2:]
    except OSError:
        return False
    return all(line.split(":")[0].strip() == "lo" for line in lines)


def enter_sandbox(script=__file__, name="edge"):
    """Runs `script` (this file, or another of the measuring scripts, named
    `name` in their messages) again with its arguments inside fresh network,
    process and mount namespaces, unless it already is; never returns outside
    them."""
    flag = "TUMBLE_%s_SANDBOX" % name.upper()
    if os.environ.get(flag) == "1" and os.getpid() == 1:
        if not only_loopback():
            sys.exit("%s: not in a private network namespace; refusing to run" % name)
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    user = [] if os.getuid() == 0 else ["--map-root-user"]
    env = dict(os.environ, **{flag: "1"})
    argv = ["unshare", "--net", *user, "--pid", "--fork", "--kill-child", "--mount-proc",
            sys.executable, os.path.abspath(script), *sys.argv[1:]]
    try:
        os.execvpe("unshare", argv, env)
    except OSError as e:
        sys.exit("%s: cannot make a private network namespace: %s" % (name, e))


# ---- Processes, each stopped by its own pid ----

class Processes:
    def __init__(self):
        self.running = []  # (name, Popen), in the order started
        self.fds = []      # descriptors to close with them: the ptys' far ends

    def mark(self):
        return len(self.running), len(self.fds)

    def stop_from(self, mark):
        """Stops what was started since mark, the newest first."""
        while len(self.running) > mark[0]:
            self.stop(self.running[-1][1], 5.0)
        while len(self.fds) > mark[1]:
            os.close(self.fds.pop())

    def start(self, name, argv, **kw):
        # A group of its own: Ctrl-C reaches this script alone, which then stops
        # everything in order instead of racing its children.
        p = subprocess.Popen(argv, process_group=0, **kw)
        self.running.append((name, p))
        return p

    def stop(self, p, wait_s=10.0):
        """SIGTERM, then SIGKILL if it has not ended within wait_s; its exit status."""
        for i, (name, q) in enumerate(self.running):
            if q is p:
                del self.running[i]
                break
        if p.poll() is None:
            try:
                p.send_signal(signal.SIGTERM)
                return p.wait(wait_s)
            except subprocess.TimeoutExpired:
                say("%d did not end on SIGTERM; killing it" % p.pid)
                p.kill()
        return p.wait()

    def stop_all(self):
        self.stop_from((0, 0))


def wait_for(what, test, deadline_s=WAIT_S, step=0.05):
    end = now() + deadline_s
    while True:
        got = test()
        if got:
            return got
        if now() > end:
            raise Failed(what)
        time.sleep(step)


# ---- Files the sessions need ----

def write_wav(path, rate, channels, frames_bytes):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(frames_bytes)


def make_click(path):
    # 2 ms at a steady level, then silence: its first frame is its onset, and it
    # is over long before the next beat.
    high = int(0.8 * 32767)
    samples = array.array("h", [high] * 88 + [0] * 353)
    write_wav(path, RATE, 1, samples.tobytes())


def make_long_wav(path):
    # A quiet 100 Hz tone; what it sounds like does not matter, only that it is
    # a whole 30 s stereo 48 kHz file to read and convert.
    period = LOAD_RATE // 100
    cycle = array.array("h")
    for i in range(period):
        v = int(3000 * math.sin(2 * math.pi * i / period))
        cycle.extend((v, v))
    write_wav(path, LOAD_RATE, 2, cycle.tobytes() * (LOAD_SECONDS * 100))


def make_game(game, long_wav):
    """A game directory: 120 BPM, the click on pad 1 on every beat, every other
    pad empty, and four names for the long WAV that sort before the click, so
    that the sheet of pad 2 lists them first."""
    samples = os.path.join(game, "samples")
    os.makedirs(samples)
    make_click(os.path.join(samples, "click.wav"))
    for i in range(1, LOADS + 2):
        os.link(long_wav, os.path.join(samples, "break-%d.wav" % i))
    rows = ["x...x...x...x..." if t == CLICK_PAD - 1 else "." * 16 for t in range(16)]
    lines = ["swing 50", "bpm %d" % BPM, "fx 0 0.50", "fxb 0.50", "bars 1",
             "sample %d click.wav" % CLICK_PAD]
    lines += ["empty %d" % p for p in range(1, 17) if p != CLICK_PAD]
    lines += ["route 0", "posync 0", "current 1", "songmode 0", "pattern 1 1"] + rows
    with open(os.path.join(game, "pattern.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


# ---- Keys on the virtual display, one key at a time ----

XK_RETURN, XK_RIGHT, XK_DOWN, XK_CONTROL_R, XK_X = 0xFF0D, 0xFF53, 0xFF54, 0xFFE4, 0x78


class Keys:
    """Presses keys by keycode through XTEST: exactly the key named, where
    xdotool's Control_R also presses the left-hand Control (SELECT would look
    like SELECT + B)."""

    def __init__(self, display):
        self.x = ctypes.CDLL("libX11.so.6")
        tst = ctypes.CDLL("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.fake = tst.XTestFakeKeyEvent
        self.fake.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.dpy = self.x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise Failed("cannot open display " + display)

    def key(self, keysym, down):
        code = self.x.XKeysymToKeycode(self.dpy, keysym)
        self.fake(self.dpy, code, 1 if down else 0, 0)
        self.x.XSync(self.dpy, 0)
        return now()

    def tap(self, keysym):
        t = self.key(keysym, True)
        time.sleep(0.06)
        self.key(keysym, False)
        return t

    def close(self):
        self.x.XCloseDisplay(self.dpy)


# ---- Recorders (sub-commands of this file, each a process of its own) ----

def recorder_setup():
    """Ends on SIGTERM; wakes ahead of everything else when allowed. A byte's
    time is when it was written, as a device on a cable would get it; a
    recorder that waited for a core would add the machine's delays to it."""
    def stop(signum, frame):
        raise SystemExit(0)
    signal.signal(signal.SIGTERM, stop)
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(RECORDER_PRIORITY))
    except OSError:
        pass  # not root: stamped at normal priority


def record_midi(fd, out):
    """Stamps every read of the pty's master side: "TIME HEXBYTES" a line,
    flushed at once so the session can watch for the start byte."""
    recorder_setup()
    with open(out, "w") as f:
        while True:
            try:
                data = os.read(fd, 256)
            except OSError:
                return  # the far side is gone
            t = now()
            if not data:
                return
            f.write("%.6f %s\n" % (t, data.hex()))
            f.flush()


def record_sound(raw_path, stamps_path):
    """Reads parec's raw stream from stdin, stamping each chunk as it comes:
    "TIME BYTES_SO_FAR" a line; the audio goes to raw_path as it is."""
    recorder_setup()
    stamps = []
    total = 0
    try:
        with open(raw_path, "wb") as raw:
            while True:
                data = os.read(0, 65536)
                t = now()
                if not data:
                    break
                raw.write(data)
                total += len(data)
                stamps.append((t, total))
    finally:
        # The stop's SIGTERM often comes just as parec's end has been read:
        # the stamps are written whole all the same.
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        with open(stamps_path, "w") as f:
            for t, n in stamps:
                f.write("%.6f %d\n" % (t, n))


SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)


def listen_bridge(port, out):
    """Asks the bridge like a groovebox does and writes each datagram it sends,
    stamped by the kernel when it arrived: the bridge's log says when each clock
    went, but not which one carried the start."""
    recorder_setup()
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    asked = 0.0
    with open(out, "w") as f:
        while True:
            if now() - asked >= 1.0:
                s.sendto(b"MIYOO?", ("127.0.0.1", port))
                asked = now()
            ready, _, _ = select.select([s], [], [], 0.25)
            if not ready:
                continue
            data, anc, _, _ = s.recvmsg(512, 64)
            # The kernel's stamp is on the realtime clock; moved to the
            # monotonic one by the two clocks' present difference.
            offset = time.clock_gettime(time.CLOCK_REALTIME) - now()
            t = now()
            for level, kind, value in anc:
                if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(value) >= 16:
                    sec, nsec = struct.unpack("qq", value[:16])
                    t = sec + nsec * 1e-9 - offset
            f.write("%.6f %s\n" % (t, data.hex()))
            f.flush()


# ---- Reading what was recorded ----

def read_midi(path):
    """[(time, bytes)] for each read of the pty."""
    reads = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2:
                reads.append((float(parts[0]), bytes.fromhex(parts[1])))
    return reads


def clocks_after_start(reads):
    """When the start byte came, and the time of every clock byte from the one
    sent with the start on: bytes of one read share its stamp."""
    t_start = None
    clocks = []
    for t, data in reads:
        for b in data:
            if b == 0xFA and t_start is None:
                t_start = t
            elif b == 0xF8 and t_start is not None:
                clocks.append(t)
    return t_start, clocks


def read_bridge_log(path):
    """[(clock number, grid s, due s, sent s)] from tumble-bridge --clock-log."""
    rows = []
    with open(path) as f:
        for line in f:
            w = line.split()
            if len(w) >= 8 and w[0] == "clock":
                rows.append((int(w[1]), float(w[3]) / 1000, float(w[5]) / 1000, float(w[7]) / 1000))
    return rows


# ---- Statistics ----

def fit_line(xs, ys):
    """Least squares y = a + b x; (a, b)."""
    n = len(xs)
    mx = sum(xs) / n
    my = sum(ys) / n
    sxx = sum((x - mx) ** 2 for x in xs)
    sxy = sum((x - mx) * (y - my) for x, y in zip(xs, ys))
    b = sxy / sxx
    return my - b * mx, b


def percentile(values, p):
    s = sorted(values)
    return s[max(0, math.ceil(p / 100 * len(s)) - 1)]


def spread(errors_s):
    """mean |e|, p95 |e| and worst |e| in ms."""
    mags = [abs(e) * 1000 for e in errors_s]
    return {"mean": sum(mags) / len(mags), "p95": percentile(mags, 95), "worst": max(mags)}


def median(values):
    s = sorted(values)
    n = len(s)
    return s[n // 2] if n % 2 else (s[n // 2 - 1] + s[n // 2]) / 2


# ---- Sound as heard ----

def frame_clock(stamps):
    """Maps recorded frames to CLOCK_MONOTONIC. A chunk arrives some time after
    the sink played its last frame, never before; the sink's clock is not
    exactly RATE frames a second of ours. So a line is fitted under the
    earliest arrivals: per half second, the least of (arrival - frames / RATE).
    Returns a function of a frame index and the fit's spread in ms."""
    points = {}
    for t, total in stamps:
        f = total / 4  # s16le stereo
        lag = t - f / RATE
        key = int(f / RATE * 2)
        if key not in points or lag < points[key][1]:
            points[key] = (f / RATE, lag)
    keys = sorted(points)[1:]  # the first half second holds the stream's own start-up
    if len(keys) < 4:
        raise Failed("too short a recording to time")
    xs = [points[k][0] for k in keys]
    ys = [points[k][1] for k in keys]
    a, b = fit_line(xs, ys)
    resid = [(y - (a + b * x)) * 1000 for x, y in zip(xs, ys)]
    return (lambda frame: frame / RATE + a + b * frame / RATE), max(resid) - min(resid)


def onsets(raw_path):
    """Frame indices where a click begins: the first frame above a quarter of
    the loudest, after at least 100 ms below it."""
    samples = array.array("h")
    with open(raw_path, "rb") as f:
        data = f.read()
    samples.frombytes(data[: len(data) // 4 * 4])
    right = samples[1::2]  # the left channel would carry the PO pulses, were they on
    if not right:
        return []
    peak = max(max(right), -min(right))
    if peak < 1000:
        return []
    level = peak // 4
    found = []
    quiet_until = 0
    for i, v in enumerate(right):
        if v > level or v < -level:
            if i >= quiet_until:
                found.append(i)
            quiet_until = i + RATE // 10
    return found


# ---- One session of the program ----

class Rig:
    """One run's sound server and X display, shared by its two sessions."""

    def __init__(self, procs, top):
        self.procs = procs
        self.dir = top
        home = os.path.join(top, "home")
        run = os.path.join(top, "run")
        os.makedirs(home)
        os.makedirs(run, mode=0o700)
        client = os.path.join(top, "client.conf")
        with open(client, "w") as f:
            f.write("autospawn = no\n")  # a client must never start a server of its own
        self.env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=run,
                        PULSE_SERVER="unix:" + os.path.join(top, "native"), PULSE_CLIENTCONFIG=client)
        self.env.pop("PULSE_SINK", None)
        self.env.pop("DISPLAY", None)
        self.display = None

    def start_pulse(self):
        log = os.path.join(self.dir, "pulse.log")
        self.procs.start("pulseaudio", [
            "pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
            "--log-target=file:" + log,
            "-L", "module-native-protocol-unix socket=%s auth-anonymous=1" % os.path.join(self.dir, "native"),
            "-L", "module-null-sink sink_name=%s rate=%d channels=2 sink_properties=device.description=%s"
            % (SINK, RATE, SINK)], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def answers():
            return subprocess.run(["pactl", "info"], env=self.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode == 0
        wait_for("the sound server to answer", answers, step=0.1)
        # An idle null sink stalls a new stream for up to 2 s: one silent stream
        # keeps it running, so the program's opens take their normal time.
        zero = open("/dev/zero", "rb")
        self.procs.start("keep-alive pacat", [
            "pacat", "-d", SINK, "--latency-msec=10", "--raw", "--format=s16le", "--rate=%d" % RATE,
            "--channels=2"], stdin=zero, env=self.env)
        zero.close()

        def sink_running():
            out = subprocess.run(["pactl", "list", "short", "sinks"], env=self.env, capture_output=True,
                                 text=True).stdout
            return any(line.split("\t")[1:2] == [SINK] and "RUNNING" in line for line in out.splitlines())
        wait_for("the sink to run", sink_running, step=0.1)
        time.sleep(2)

    def start_x(self):
        r, w = os.pipe()
        self.procs.start("Xvfb", ["Xvfb", "-displayfd", str(w), "-screen", "0", "1024x768x24",
                                  "-nolisten", "tcp", "-noreset"],
                         pass_fds=[w], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        got = b""
        end = now() + WAIT_S
        while not got.endswith(b"\n"):
            ready, _, _ = select.select([r], [], [], max(0.0, end - now()))
            chunk = os.read(r, 16) if ready else b""
            if not chunk:
                os.close(r)
                raise Failed("Xvfb gave no display")
            got += chunk
        os.close(r)
        self.display = ":" + got.decode().strip()


class Session:
    def __init__(self, rig, procs, drum, name):
        self.rig = rig
        self.procs = procs
        self.drum = drum
        self.dir = os.path.join(rig.dir, name)
        os.makedirs(self.dir)
        self.game = os.path.join(self.dir, "game")
        self.midi_log = os.path.join(self.dir, "midi.txt")
        self.err = os.path.join(self.dir, "tumble-drum.err")
        self.program = None
        self.recorder = None
        self.slave = -1
        self.controllers = []  # (long name, its bytes' log, its recorder)

    def plug_fm1(self):
        """The FM-1's MIDI side: a pty in raw mode behind a device name, a card
        list that names it, and a recorder on the master side."""
        snd = os.path.join(self.dir, "snd")
        os.makedirs(snd)
        master, self.slave = os.openpty()
        self.procs.fds.append(self.slave)
        # Without raw mode the line discipline eats or rewrites bytes such as 0x13.
        tty.setraw(self.slave)
        os.symlink(os.ttyname(self.slave), os.path.join(snd, "midiC1D0"))
        with open(os.path.join(self.dir, "cards"), "w") as f:
            f.write(" 0 [rk817          ]: rk817 - rk817-codec\n"
                    "                      rockchip,rk817-codec\n"
                    " 1 [FM1            ]: USB-Audio - FM-1\n"
                    "                      FM-1 at usb-xhci-hcd.0-1, full speed\n")
        self.recorder = self.procs.start("pty recorder", [sys.executable, os.path.abspath(__file__),
                                                          "_record-midi", str(master), self.midi_log],
                                         pass_fds=[master])
        os.close(master)  # the recorder's alone, so its end is the cable's

    def plug_controllers(self):
        """The controllers' MIDI sides, as the FM-1's: each a pty in raw mode
        behind its card's device name, named in the card list after the FM-1,
        with a recorder of its own."""
        snd = os.path.join(self.dir, "snd")
        with open(os.path.join(self.dir, "cards"), "a") as f:
            for card, short, name in CONTROLLERS:
                f.write(" %d [%-15s]: USB-Audio - %s\n" % (card, short, name))
                f.write("                      %s at usb-xhci-hcd.0-%d, full speed\n" % (name, card))
        for card, short, name in CONTROLLERS:
            master, slave = os.openpty()
            self.procs.fds.append(slave)
            tty.setraw(slave)
            os.symlink(os.ttyname(slave), os.path.join(snd, "midiC%dD0" % card))
            log = os.path.join(self.dir, "midi-%s.txt" % short.lower())
            recorder = self.procs.start("pty recorder (%s)" % short, [
                sys.executable, os.path.abspath(__file__), "_record-midi", str(master), log], pass_fds=[master])
            os.close(master)
            self.controllers.append((name, log, recorder))

    def wait_controllers(self):
        """Until the program has opened every controller: it looks at the card
        list on a thread of its own, so later than it finds the FM-1."""
        def found():
            if self.program.poll() is not None:
                raise Failed("tumble-drum ended with %d: %s" % (self.program.returncode, self.tail_err()))
            with open(self.err) as f:
                text = f.read()
            return all("midi: %s on " % name in text for name, _, _ in self.controllers)
        wait_for("tumble-drum to find the controllers", found)

    def unplug_fm1(self):
        self.procs.stop(self.recorder)
        for _, _, recorder in self.controllers:
            self.procs.stop(recorder)

    def start_program(self):
        env = dict(self.rig.env, SDL_AUDIODRIVER="pulseaudio", DISPLAY=self.rig.display,
                   # Drawn in software: without a GPU the accelerated renderer is
                   # llvmpipe, whose threads would take cores that the handheld's
                   # GPU leaves to the program.
                   SDL_RENDER_DRIVER="software",
                   TUMBLE_ASOUND_CARDS=os.path.join(self.dir, "cards"),
                   TUMBLE_SND_DIR=os.path.join(self.dir, "snd"),
                   TUMBLE_BRIDGE="127.0.0.1:%d" % BRIDGE_PORT,
                   TUMBLE_SYSTEM_JSON=os.path.join(self.dir, "none.json"),
                   TUMBLE_BATTERY_DIR=os.path.join(self.dir, "none"))
        with open(self.err, "w") as err:
            self.program = self.procs.start("tumble-drum", [self.drum, self.game], env=env, cwd=self.dir,
                                            stdout=subprocess.DEVNULL, stderr=err)

        def fm1_found():
            if self.program.poll() is not None:
                raise Failed("tumble-drum ended with %d: %s" % (self.program.returncode, self.tail_err()))
            with open(self.err) as f:
                return "fm1: MIDI on" in f.read()
        wait_for("tumble-drum to find the FM-1", fm1_found)

    def tail_err(self):
        try:
            with open(self.err) as f:
                return " / ".join(f.read().splitlines()[-5:])
        except OSError:
            return ""

    def focus_window(self):
        env = dict(self.rig.env, DISPLAY=self.rig.display)
        try:
            wid = subprocess.run(["xdotool", "search", "--sync", "--name", "^Tumble Drum$"], env=env,
                                 capture_output=True, text=True, timeout=WAIT_S).stdout.split()
            if not wid:
                raise Failed("no window")
            subprocess.run(["xdotool", "windowfocus", "--sync", wid[0]], env=env, timeout=WAIT_S,
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            raise Failed("the window never came")

    def wait_start(self):
        def started():
            try:
                t, _ = clocks_after_start(read_midi(self.midi_log))
            except OSError:
                return None
            return t
        return wait_for("the start byte at the FM-1", started)

    def stop_program(self):
        status = self.procs.stop(self.program, 30.0)
        if status != 0:
            say("tumble-drum ended with %d: %s" % (status, self.tail_err()))
        return status


def session_clock(rig, procs, args, files):
    """START by key; the steady clock, then three loads through the pad sheet."""
    s = Session(rig, procs, args.drum, "clock")
    make_game(s.game, files["long_wav"])
    s.plug_fm1()
    s.plug_controllers()
    s.start_program()
    s.wait_controllers()
    s.focus_window()
    # Beside it, a bridge that nobody asks: a sender of its own that keeps a
    # clock on this machine at the same time, to tell the machine's stalls from
    # the program's.
    sender_log = os.path.join(s.dir, "sender-clocks.txt")
    sender = procs.start("stand-alone sender", [args.bridge, "--port", str(BRIDGE_PORT + 1), "--bpm", str(BPM),
                                                "--clock-log", sender_log],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    keys = Keys(rig.display)
    try:
        keys.tap(XK_RETURN)
        t_start = s.wait_start()
        steady_end = t_start + SETTLE_S + args.seconds
        time.sleep(max(0.0, steady_end - now()))
        loads = []
        for i in range(LOADS):
            # SELECT + RIGHT: the sheet of pad 2, its cursor on the file the pad
            # has (or the first one); DOWN lands on the next file and previews
            # it; A puts it on the pad and closes the sheet.
            t_open = keys.key(XK_CONTROL_R, True)
            time.sleep(0.05)
            keys.tap(XK_RIGHT)
            time.sleep(0.05)
            keys.key(XK_CONTROL_R, False)
            time.sleep(0.6)
            t_preview = keys.tap(XK_DOWN)
            time.sleep(1.5)
            t_set = keys.tap(XK_X)
            loads.append((t_open, t_preview, t_set))
            time.sleep(3.5)
    finally:
        keys.close()
    t_end = now()
    s.stop_program()
    s.unplug_fm1()
    procs.stop(sender)
    with open(os.path.join(s.game, "pattern.txt")) as f:
        project = f.read()
    want = "sample %d break-%d.wav" % (LOAD_PAD, LOADS + 1)
    if want not in project.splitlines():
        raise Failed("the loads did not all happen: the saved project has no \"%s\"" % want)

    t_fa, clocks = clocks_after_start(read_midi(s.midi_log))
    steady, residuals, steady_gaps, b = steady_clock(clocks, t_fa + SETTLE_S, steady_end, "")
    jitter = spread(residuals)
    # The controllers over the FM-1's own window, pooled: each byte against its
    # own controller's line, each gap between two bytes of one controller.
    ctl_residuals = []
    ctl_gaps = []
    for name, log, _ in s.controllers:
        t_ctl, ctl_clocks = clocks_after_start(read_midi(log))
        if t_ctl is None:
            raise Failed("no start byte at %s" % name)
        got, resid, gaps, _ = steady_clock(ctl_clocks, t_fa + SETTLE_S, steady_end, " at " + name)
        say("clock: %d clock bytes at %s, %d at the FM-1, start %+.2f ms from the FM-1's"
            % (len(got), name, len(steady), (t_ctl - t_fa) * 1000))
        if abs(len(got) - len(steady)) > CLOCK_COUNT_SLACK:
            raise Failed("%d clock bytes at %s, %d at the FM-1 over the same span" % (len(got), name, len(steady)))
        ctl_residuals += resid
        ctl_gaps += gaps
    load_gaps = []
    per_load = []
    for t_open, _, t_set in loads:
        gaps = [(t2 - t1) * 1000 for t1, t2 in zip(clocks, clocks[1:]) if t_open - 0.2 <= t2 <= t_set + 3.0]
        if not gaps:
            raise Failed("no clock bytes around a load")
        load_gaps += gaps
        per_load.append(max(gaps))
    return {
        "midi clock jitter": jitter,
        "midi clock gap, steady": gap_stats(steady_gaps),
        "midi clock gap around loads": gap_stats(load_gaps),
        "controller midi clock jitter": spread(ctl_residuals),
        "controller midi clock gap, steady": gap_stats(ctl_gaps),
        "_per_load": per_load,
        "_tempo": 60 / (b * CLOCKS_PER_BEAT),
        "_lateness": sender_lateness(read_bridge_log(sender_log), t_fa, t_end),
    }


def steady_clock(clocks, t_from, t_to, where):
    """The clock bytes between t_from and t_to, each with its number from the
    start; how far each is from a line fitted through them all (s); the gaps
    between them (ms); and the line's seconds a clock."""
    steady = [(i, t) for i, t in enumerate(clocks) if t_from <= t <= t_to]
    if len(steady) < CLOCKS_PER_BEAT * 4:
        raise Failed("only %d clock bytes%s in the steady part" % (len(steady), where))
    a, b = fit_line([i for i, _ in steady], [t for _, t in steady])
    residuals = [t - (a + b * i) for i, t in steady]
    gaps = [(t2 - t1) * 1000 for (_, t1), (_, t2) in zip(steady, steady[1:])]
    return steady, residuals, gaps, b


def sender_lateness(rows, t_from, t_to):
    """How late each clock of a tumble-bridge went, in ms: after the time it was
    due, or after the clock before it when that one went later still."""
    late = []
    for (_, _, _, before), (_, _, due, sent) in zip(rows, rows[1:]):
        if t_from <= sent <= t_to:
            late.append((sent - max(due, before)) * 1000)
    return late


def gap_stats(gaps_ms):
    return {"mean": sum(gaps_ms) / len(gaps_ms), "p95": percentile(gaps_ms, 95), "worst": max(gaps_ms)}


def session_follow(rig, procs, args, files):
    """Following tumble-bridge: the sound and the passed-on clock against its beat."""
    s = Session(rig, procs, args.drum, "follow")
    make_game(s.game, files["long_wav"])
    s.plug_fm1()
    raw = os.path.join(s.dir, "monitor.raw")
    stamps = os.path.join(s.dir, "monitor.txt")
    r, w = os.pipe()
    parec = procs.start("parec", ["parec", "--latency-msec=2", "-d", SINK + ".monitor", "--raw",
                                  "--format=s16le", "--rate=%d" % RATE, "--channels=2"],
                        stdout=w, env=rig.env)
    recorder = procs.start("sound recorder", [sys.executable, os.path.abspath(__file__), "_record-sound",
                                              raw, stamps], stdin=r)
    os.close(r)
    os.close(w)
    s.start_program()
    heard_log = os.path.join(s.dir, "bridge-datagrams.txt")
    listener = procs.start("bridge listener", [sys.executable, os.path.abspath(__file__), "_listen",
                                               str(BRIDGE_PORT), heard_log])
    clock_log = os.path.join(s.dir, "bridge-clocks.txt")
    script = os.path.join(s.dir, "bridge-script.txt")
    with open(script, "w") as f:
        # The clock runs before the start, as a musician lets a sequencer's
        # clock run and then presses play: the tempo is measured by then.
        f.write("wait %d\nstart\n" % FOLLOW_COUNT_IN_MS)
    with open(os.path.join(s.dir, "bridge.err"), "w") as err:
        bridge = procs.start("tumble-bridge", [args.bridge, "--port", str(BRIDGE_PORT), "--bpm", str(BPM),
                                               "--jitter", "2", "--clock-log", clock_log, "--script", script],
                             stdout=subprocess.DEVNULL, stderr=err)
    t_start = s.wait_start()
    time.sleep(max(0.0, t_start + args.follow_seconds + 0.5 - now()))
    s.stop_program()
    procs.stop(bridge)
    procs.stop(listener)
    procs.stop(parec)
    procs.stop(recorder, 30.0)  # it ends by itself once parec's pipe closes
    s.unplug_fm1()

    t_fa, clocks = clocks_after_start(read_midi(s.midi_log))
    rows = read_bridge_log(clock_log)
    starts = []
    with open(heard_log) as f:
        for line in f:
            t, data = line.split()
            if "fa" in [data[i:i + 2] for i in range(0, len(data), 2)]:
                starts.append(float(t))
    if not starts or not rows:
        raise Failed("the bridge's start was not seen")
    # The start went with the clock whose datagram the listener got it in.
    start_n = min(rows, key=lambda row: abs(row[3] - starts[0]))[0]
    end = t_fa + args.follow_seconds
    # The bridge's beat: a line through the times its clocks went, fitted again
    # without the ones more than 5 ms off it (the bridge's own stalls).
    used = [(n, sent) for n, _, _, sent in rows if n >= start_n - 4 * CLOCKS_PER_BEAT and sent <= end + 1]
    a, b = fit_line([n for n, _ in used], [t for _, t in used])
    kept = [(n, t) for n, t in used if abs(t - (a + b * n)) <= 0.005]
    a, b = fit_line([n for n, _ in kept], [t for _, t in kept])

    def beat_at(n):
        return a + b * n

    fm1 = [(t, t - beat_at(start_n + m)) for m, t in enumerate(clocks) if t <= end]
    if len(fm1) < CLOCKS_PER_BEAT * 4:
        raise Failed("only %d clock bytes reached the FM-1" % len(fm1))

    with open(stamps) as f:
        at_time, fit_spread = frame_clock([tuple(map(float, line.split())) for line in f])
    if fit_spread > 2:
        # Frames lost on the way to the recorder would do this; the heard
        # figures are then no better than the spread.
        say("follow: the monitor's frames keep time only to %.1f ms" % fit_spread)
    heard = []
    for frame in onsets(raw):
        t = at_time(frame)
        if t < t_fa - 0.25 or t > end:
            continue
        k = round((((t - a) / b) - start_n) / CLOCKS_PER_BEAT)
        heard.append((t, t - beat_at(start_n + CLOCKS_PER_BEAT * max(k, 0))))
    if len(heard) < 4:
        raise Failed("only %d clicks heard" % len(heard))
    say("follow: %d clicks, %d clock bytes, frame clock spread %.2f ms" % (len(heard), len(fm1), fit_spread))
    return {
        "follow heard beat error": spread([e for _, e in heard]),
        "follow heard beat offset": signed(heard),
        "follow heard beat drift": drift(heard, t_fa),
        "follow FM-1 clock error": spread([e for _, e in fm1]),
        "follow FM-1 clock offset": signed(fm1),
        "follow FM-1 clock drift": drift(fm1, t_fa),
        "_lateness": sender_lateness(rows, t_fa, end),
    }


def signed(pairs):
    return sum(e for _, e in pairs) / len(pairs) * 1000


def drift(pairs, t0):
    """How far the error moves in a minute: the slope of a line through it."""
    _, slope = fit_line([t - t0 for t, _ in pairs], [e for _, e in pairs])
    return slope * 60 * 1000


# ---- Figures ----

SIGNED_FIGURES = {"follow heard beat offset": "ms", "follow heard beat drift": "ms a minute",
                  "follow FM-1 clock offset": "ms", "follow FM-1 clock drift": "ms a minute"}
ORDER = ["midi clock jitter", "midi clock gap, steady", "midi clock gap around loads",
         "controller midi clock jitter", "controller midi clock gap, steady",
         "follow heard beat error", "follow heard beat offset", "follow heard beat drift",
         "follow FM-1 clock error", "follow FM-1 clock offset", "follow FM-1 clock drift",
         "stand-alone sender lateness"]


def spread_text(v):
    return "%.2f ms mean, %.2f ms p95, %.2f ms worst" % (v["mean"], v["p95"], v["worst"])


def show(name, value):
    if name in SIGNED_FIGURES:
        return "%s: %+.2f %s" % (name, value, SIGNED_FIGURES[name])
    return "%s: %s" % (name, spread_text(value))


def summarise(results, loads_seen):
    """The median over the runs of each statistic of each figure."""
    lines = []
    for name in ORDER:
        got = [r[name] for r in results if name in r]
        if not got:
            continue
        if name in SIGNED_FIGURES:
            lines.append(show(name, median(got)))
        else:
            lines.append(show(name, {k: median([g[k] for g in got]) for k in ("mean", "p95", "worst")}))
        worst_each = [g for run in loads_seen for g in run]
        if name == "midi clock gap around loads" and worst_each:
            # Every load of every run on its own: how much the loads differ.
            lines.append("midi clock worst gap of a load: %.2f ms median, %.2f ms least, %.2f ms most"
                         % (median(worst_each), min(worst_each), max(worst_each)))
    return lines


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--drum", required=True, help="the tumble-drum binary")
    ap.add_argument("--bridge", required=True, help="the tumble-bridge binary")
    ap.add_argument("--quick", action="store_true", help="one short run (12 s steady, 20 s following)")
    ap.add_argument("--runs", type=int, default=None, help="runs to take the median of (default 3)")
    ap.add_argument("--seconds", type=float, default=None, help="steady clock measured (default 35)")
    ap.add_argument("--follow-seconds", type=float, default=None, help="following measured (default 60)")
    ap.add_argument("--only", choices=["clock", "follow"], help="one session a run, not both")
    ap.add_argument("--keep", help="copy each run's recordings and logs into this folder")
    args = ap.parse_args()
    args.drum = os.path.abspath(args.drum)
    args.bridge = os.path.abspath(args.bridge)
    if args.runs is None:
        args.runs = 1 if args.quick else 3
    if args.seconds is None:
        args.seconds = 12.0 if args.quick else 35.0
    if args.follow_seconds is None:
        args.follow_seconds = 20.0 if args.quick else 60.0
    for exe in (args.drum, args.bridge):
        if not os.access(exe, os.X_OK):
            sys.exit("edge: no program at " + exe)
    enter_sandbox()

    def interrupted(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGHUP, interrupted)

    procs = Processes()
    top = tempfile.mkdtemp(prefix="tumble-edge-")
    results = []
    loads_seen = []
    failures = 0
    started = now()
    load_sum = 0.0
    load_n = 0
    try:
        long_wav = os.path.join(top, "long.wav")
        make_long_wav(long_wav)
        files = {"long_wav": long_wav}
        for run in range(args.runs):
            rig = Rig(procs, os.path.join(top, "run%d" % (run + 1)))
            result = {}
            try:
                rig.start_pulse()
                rig.start_x()
                sessions = {"clock": session_clock, "follow": session_follow}
                for name, fn in sessions.items():
                    if args.only and args.only != name:
                        continue
                    load_sum += load_average()
                    load_n += 1
                    mark = procs.mark()
                    try:
                        got = fn(rig, procs, args, files)
                    except Failed as e:
                        say("run %d, %s: failed: %s" % (run + 1, name, e))
                        failures += 1
                        continue
                    finally:
                        # A session that failed half-way must not play on into the next.
                        procs.stop_from(mark)
                        load_sum += load_average()
                        load_n += 1
                    if "_per_load" in got:
                        loads_seen.append(got["_per_load"])
                        say("run %d: worst gap of each load %s ms; clock tempo %.3f BPM" % (
                            run + 1, ", ".join("%.1f" % g for g in got["_per_load"]), got["_tempo"]))
                    for k in ORDER:
                        if k in got:
                            say("run %d: %s" % (run + 1, show(k, got[k])))
                    late = result.get("_lateness", []) + got.pop("_lateness", [])
                    result.update(got)
                    result["_lateness"] = late
            except Failed as e:
                say("run %d failed: %s" % (run + 1, e))
                failures += 1
            finally:
                procs.stop_all()
                if args.keep:
                    dest = os.path.join(args.keep, "run%d" % (run + 1))
                    shutil.rmtree(dest, ignore_errors=True)
                    shutil.copytree(rig.dir, dest, ignore=shutil.ignore_patterns("native", "run", "home", "break-*.wav"),
                                    symlinks=True)
            late = result.pop("_lateness", [])
            if late:
                result["stand-alone sender lateness"] = gap_stats(late)
                say("run %d: %s" % (run + 1, show("stand-alone sender lateness", result["stand-alone sender lateness"])))
            if result:
                results.append(result)
    finally:
        procs.stop_all()
        shutil.rmtree(top, ignore_errors=True)

    say("%d run(s) in %.0f s" % (args.runs, now() - started))
    for line in summarise(results, loads_seen):
        print(line)
    if load_n:
        print("edge timing load average: %.2f" % (load_sum / load_n))
    sys.stdout.flush()
    return 1 if failures or not results else 0


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "_record-midi":
        record_midi(int(sys.argv[2]), sys.argv[3])
    elif len(sys.argv) > 1 and sys.argv[1] == "_record-sound":
        record_sound(sys.argv[2], sys.argv[3])
    elif len(sys.argv) > 1 and sys.argv[1] == "_listen":
        listen_bridge(int(sys.argv[2]), sys.argv[3])
    else:
        try:
            sys.exit(main())
        except KeyboardInterrupt:
            say("interrupted; everything it started is stopped")
            sys.exit(130)
