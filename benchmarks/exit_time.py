#!/usr/bin/env python3
"""exit_time.py — how long the real program takes to end once it is told to,
the way a handheld's menu ends it (SIGTERM) and the way a user quits (MENU,
then START on the help page), with the project saved every time.

usage: exit_time.py --drum BUILD/tumble-drum --bridge BUILD/tumble-bridge
                    --fm1 BUILD/tumble-virtual-fm1 [--runs N] [--keep DIR]

Every run starts the program afresh on a new game directory, behind a
PulseAudio server whose null sinks stand in for the handheld's codec ("rk817")
and the FM-1's audio ("FM-1", its monitor the FM-1's capture), with
tumble-virtual-fm1 plugged in as the FM-1's MIDI side, tumble-bridge answering
on loopback and the window on a virtual X display. Keys make one change, the
program is told to end, and the time from then until it has exited is taken;
the saved project must hold the change. Three setups, N runs each (default 10):
  sigterm          output on the codec, stopped; R1 + UP (121 BPM); SIGTERM
  sigterm-fm1-take the FM-1 panel: sound all on the FM-1 ("route 2"), the
                   transport playing and a free take running; SIGTERM. The
                   FM-1 must get the stop byte.
  quit             as sigterm, then MENU and START: from START's key-down

One line a setup goes to stdout ("exit after SIGTERM: 41 ms median, 63 ms worst
of 10"); each run's figure, and what was started and stopped, to stderr.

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
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from edge_timing import Failed, Keys, Processes, median, now, enter_sandbox, wait_for  # noqa: E402
from edge_timing import Rig as EdgeRig  # noqa: E402

RATE = 44100
BRIDGE_PORT = 5999  # inside our own network namespace nothing else listens
SINKS = [("rk817", "rk817"), ("fm1", "FM-1")]
WAIT_S = 30         # how long a step may take on a loaded machine before it counts as never
KEY_GAP_S = 0.08    # between key presses: each is seen by a frame of its own

XK_RETURN, XK_ESCAPE, XK_UP, XK_DOWN, XK_RIGHT = 0xFF0D, 0xFF1B, 0xFF52, 0xFF54, 0xFF53
XK_CONTROL_R, XK_BACKSPACE, XK_W, XK_X = 0xFFE4, 0xFF08, 0x77, 0x78


def say(text):
    print("exit: " + text, file=sys.stderr, flush=True)


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


class Rig:
    """The sound server, the X display, the bridge: shared by every run."""

    def __init__(self, procs, top, args):
        self.procs = procs
        self.dir = top
        self.args = args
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
        self.bridge_err = os.path.join(top, "bridge.err")

    def start_pulse(self):
        argv = ["pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
                "--log-target=file:" + os.path.join(self.dir, "pulse.log"),
                "-L", "module-native-protocol-unix socket=%s auth-anonymous=1" % os.path.join(self.dir, "native")]
        for name, description in SINKS:
            argv += ["-L", "module-null-sink sink_name=%s rate=%d channels=2 sink_properties=device.description=%s"
                     % (name, RATE, description)]
        self.procs.start("pulseaudio", argv, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def answers():
            return subprocess.run(["pactl", "info"], env=self.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode == 0
        wait_for("the sound server to answer", answers, step=0.1)
        # An idle null sink stalls a new stream for up to 2 s: one silent stream
        # a sink keeps each running, so the program's opens take their normal time.
        for name, _ in SINKS:
            with open("/dev/zero", "rb") as zero:
                self.procs.start("keep-alive pacat", [
                    "pacat", "-d", name, "--latency-msec=10", "--raw", "--format=s16le",
                    "--rate=%d" % RATE, "--channels=2"], stdin=zero, env=self.env)

        def sinks_running():
            out = subprocess.run(["pactl", "list", "short", "sinks"], env=self.env, capture_output=True,
                                 text=True).stdout.splitlines()
            return len(out) == len(SINKS) and all("RUNNING" in line for line in out)
        wait_for("the sinks to run", sinks_running, step=0.1)
        time.sleep(2)

    # The same virtual display as the edge timing's.
    start_x = EdgeRig.start_x

    def start_bridge(self):
        # No clock: the link is up and quiet, its reader waiting for a datagram.
        with open(self.bridge_err, "w") as err:
            self.procs.start("tumble-bridge", [self.args.bridge, "--port", str(BRIDGE_PORT)],
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=err)


def make_game(game):
    """A game directory whose project plays at 120 BPM on sixteen empty pads."""
    os.makedirs(game)
    lines = ["bpm 120", "bars 1", "route 0", "current 1", "songmode 0"]
    lines += ["empty %d" % p for p in range(1, 17)]
    lines += ["pattern 1 1"] + ["." * 16] * 16
    with open(os.path.join(game, "pattern.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


class Run:
    """One start of the program, with an FM-1 plugged in for it alone."""

    def __init__(self, rig, name):
        self.rig = rig
        self.procs = rig.procs
        self.dir = os.path.join(rig.dir, name)
        os.makedirs(self.dir)
        self.game = os.path.join(self.dir, "game")
        self.err = os.path.join(self.dir, "tumble-drum.err")
        self.fm1_out = os.path.join(self.dir, "fm1.out")
        self.program = None
        self.fm1 = None

    def plug_fm1(self):
        make_game(self.game)
        with open(self.fm1_out, "w") as out:
            self.fm1 = self.procs.start("tumble-virtual-fm1", [self.rig.args.fm1, self.dir],
                                        stdin=subprocess.PIPE, stdout=out, stderr=subprocess.STDOUT)
        wait_for("the virtual FM-1 to plug in", lambda: "export TUMBLE_ASOUND_CARDS=" in read(self.fm1_out))

    def start_program(self):
        env = dict(self.rig.env, SDL_AUDIODRIVER="pulseaudio", DISPLAY=self.rig.display,
                   SDL_RENDER_DRIVER="software",
                   # The FM-1 sink's monitor is the FM-1's capture.
                   SDL_AUDIO_INCLUDE_MONITORS="1",
                   # The default device fails, so the output search finds the codec by name.
                   PULSE_SINK="no-such-sink",
                   TUMBLE_ASOUND_CARDS=os.path.join(self.dir, "cards"),
                   TUMBLE_SND_DIR=os.path.join(self.dir, "snd"),
                   TUMBLE_BRIDGE="127.0.0.1:%d" % BRIDGE_PORT,
                   TUMBLE_SYSTEM_JSON=os.path.join(self.dir, "none.json"),
                   TUMBLE_BATTERY_DIR=os.path.join(self.dir, "none"))
        asked_before = read(self.rig.bridge_err).count("answering")
        with open(self.err, "w") as err:
            self.program = self.procs.start("tumble-drum", [self.rig.args.drum, self.game], env=env, cwd=self.dir,
                                            stdout=subprocess.DEVNULL, stderr=err)
        self.expect_said("fm1: MIDI on", "tumble-drum to find the FM-1")
        self.expect_said("audio: rk817: ok", "tumble-drum to open the codec")
        # The bridge says so each time a new groovebox asks it.
        wait_for("the bridge link", lambda: read(self.rig.bridge_err).count("answering") > asked_before)
        denv = dict(self.rig.env, DISPLAY=self.rig.display)
        try:
            wid = subprocess.run(["xdotool", "search", "--sync", "--name", "^Tumble Drum$"], env=denv,
                                 capture_output=True, text=True, timeout=WAIT_S).stdout.split()
            if not wid:
                raise Failed("no window")
            subprocess.run(["xdotool", "windowfocus", "--sync", wid[0]], env=denv, timeout=WAIT_S,
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            raise Failed("the window never came")

    def expect_said(self, line, what):
        def said():
            if self.program.poll() is not None:
                raise Failed("tumble-drum ended with %d: %s" % (self.program.returncode, self.tail_err()))
            return line in read(self.err)
        wait_for(what, said)

    def tail_err(self):
        return " / ".join(read(self.err).splitlines()[-5:])

    def watch(self):
        """Stamps the program's end as it happens, on a thread of its own, so
        the time does not depend on when this one gets round to looking."""
        self.t_end = None

        def waiter():
            self.program.wait()
            self.t_end = now()
        self.watcher = threading.Thread(target=waiter, daemon=True)
        self.watcher.start()

    def ended(self, t_told):
        """Waits for the program's end; seconds from t_told to it, and its status."""
        self.watcher.join(WAIT_S)
        if self.t_end is None:
            raise Failed("still running %d s after it was told to end" % WAIT_S)
        self.procs.stop(self.program)  # only forgets it: it has ended
        return self.t_end - t_told, self.program.returncode

    def saved(self):
        return read(os.path.join(self.game, "pattern.txt")).splitlines()

    def unplug_fm1(self):
        if self.fm1:
            self.procs.stop(self.fm1)


def with_keys(rig, fn):
    keys = Keys(rig.display)
    try:
        return fn(keys)
    finally:
        keys.close()


def press(keys, *syms):
    for s in syms:
        keys.tap(s)
        time.sleep(KEY_GAP_S)


def faster_tempo(keys):
    # R1 held with UP: one BPM more.
    keys.key(XK_W, True)
    time.sleep(KEY_GAP_S)
    press(keys, XK_UP)
    keys.key(XK_W, False)
    time.sleep(KEY_GAP_S)


def setup_sigterm(run):
    with_keys(run.rig, faster_tempo)
    time.sleep(0.3)  # the key's frame has run
    run.watch()
    t = now()
    run.program.send_signal(signal.SIGTERM)
    took, status = run.ended(t)
    return took, status, "bpm 121"


def setup_fm1_take(run):
    def panel(keys):
        # SELECT + R2 opens the FM-1 panel on its first row.
        keys.key(XK_CONTROL_R, True)
        time.sleep(KEY_GAP_S)
        press(keys, XK_BACKSPACE)
        keys.key(XK_CONTROL_R, False)
        time.sleep(KEY_GAP_S)
        # SOUND (four rows down) to "ALL ON THE FM-1", then START.
        press(keys, XK_DOWN, XK_DOWN, XK_DOWN, XK_DOWN, XK_RIGHT, XK_RIGHT, XK_RETURN)
        run.expect_said("audio: FM-1: ok", "the output to move to the FM-1")
        # Back up to REC FREE and A: the take runs.
        press(keys, XK_UP, XK_UP, XK_UP, XK_X)
        run.expect_said("fm1: capture device", "the take to open the FM-1's capture")
    with_keys(run.rig, panel)
    if "no FM-1 capture device" in read(run.err):
        raise Failed("no FM-1 capture device")
    wait_for("the FM-1 to hear the start", lambda: "\nstart\n" in read(run.fm1_out))
    time.sleep(0.5)  # a little of the take recorded
    run.watch()
    t = now()
    run.program.send_signal(signal.SIGTERM)
    took, status = run.ended(t)
    # Its own stop byte, once the start came (the link's own lines precede it).
    try:
        wait_for("the stop byte at the FM-1", lambda: read(run.fm1_out).split("\nstart\n", 1)[1].count("stop\n"),
                 deadline_s=2)
    except Failed:
        raise Failed("the FM-1 never got the stop byte")
    return took, status, "route 2"


def setup_quit(run):
    def quit_keys(keys):
        faster_tempo(keys)
        press(keys, XK_ESCAPE)  # MENU: the help page, where START quits
        time.sleep(0.3)
        run.watch()
        return keys.tap(XK_RETURN)
    t = with_keys(run.rig, quit_keys)
    took, status = run.ended(t)
    return took, status, "bpm 121"


SETUPS = [("sigterm", "exit after SIGTERM", setup_sigterm),
          ("sigterm-fm1-take", "exit after SIGTERM, FM-1 routing and a take", setup_fm1_take),
          ("quit", "exit after the quit key", setup_quit)]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--drum", required=True, help="the tumble-drum binary")
    ap.add_argument("--bridge", required=True, help="the tumble-bridge binary")
    ap.add_argument("--fm1", required=True, help="the tumble-virtual-fm1 binary")
    ap.add_argument("--runs", type=int, default=10, help="runs of each setup (default 10)")
    ap.add_argument("--only", choices=[name for name, _, _ in SETUPS], help="one setup")
    ap.add_argument("--keep", help="copy the logs into this folder")
    args = ap.parse_args()
    for attr in ("drum", "bridge", "fm1"):
        path = os.path.abspath(getattr(args, attr))
        if not os.access(path, os.X_OK):
            sys.exit("exit: no program at " + path)
        setattr(args, attr, path)
    enter_sandbox(__file__, "exit")

    def interrupted(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, interrupted)
    signal.signal(signal.SIGHUP, interrupted)

    procs = Processes()
    top = tempfile.mkdtemp(prefix="tumble-exit-")
    failures = 0
    lines = []
    try:
        rig = Rig(procs, top, args)
        rig.start_pulse()
        rig.start_x()
        rig.start_bridge()
        for name, title, fn in SETUPS:
            if args.only and args.only != name:
                continue
            times = []
            for i in range(args.runs):
                run = Run(rig, "%s-%d" % (name, i + 1))
                mark = procs.mark()
                try:
                    run.plug_fm1()
                    run.start_program()
                    took, status, want = fn(run)
                    why = []
                    if status != 0:
                        why.append("exit status %d" % status)
                    if want not in run.saved():
                        why.append("the saved project has no \"%s\"" % want)
                    if why:
                        raise Failed(", ".join(why))
                    times.append(took * 1000)
                    say("%s %d: %.0f ms" % (name, i + 1, took * 1000))
                except Failed as e:
                    say("%s %d failed: %s; %s" % (name, i + 1, e, run.tail_err()))
                    failures += 1
                finally:
                    procs.stop_from(mark)
            if times:
                lines.append("%s: %.0f ms median, %.0f ms worst of %d" % (title, median(times), max(times), len(times)))
    except Failed as e:
        say("failed: %s" % e)
        failures += 1
    finally:
        procs.stop_all()
        if args.keep:
            shutil.rmtree(args.keep, ignore_errors=True)
            shutil.copytree(top, args.keep, ignore=shutil.ignore_patterns("native", "run", "home"), symlinks=True)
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
