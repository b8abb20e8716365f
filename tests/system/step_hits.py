#!/usr/bin/env python3
"""step_hits.py — the helper of test_step_hits.sh: writes the click sample and
the project, works out from the rule alone the frames the project's hits land
on, and finds the clicks in what the program and the renderer played.

  step_hits.py game DIR          the click as DIR/samples/click.wav, DIR/pattern.txt
  step_hits.py wait RAW SECONDS PLAYED
                                 waits (bounded) until RAW holds the first click
                                 and two whole passes after it; writes to PLAYED
                                 how many frames it then held
  step_hits.py stream RAW PLAYED the program's stream, its first PLAYED frames:
                                 clicks from the first on
  step_hits.py render WAV        the renderer's file: clicks from its frame 0

The rule: a step of length L frames starting at frame F (the first frame at or
after its exact time from the start of play) plays hit k of R at
F + floor(k L / R) + round(N L / 24), rounded half away from zero; a step nudged
earlier plays before its own step starts; the first step after a start, with
nothing before it, plays at once. Worked out here in exact fractions, from the
tempo and swing alone, so nothing of the program's own arithmetic is trusted.

With STEP_HITS_SCENE=tracks, pad 1's track has a length and a speed of its own
(5 steps at 3/2): its steps begin on the first frame at or after the sum of its
own step lengths (the pattern's over the speed) from each loop's top, where it
starts again at its step 1, and its ratchets and nudges take its own step
length."""
import math
import os
import struct
import sys
import time
from fractions import Fraction

RATE = 44100
BPM = 120
SWING = 50
STEPS = 16  # one bar

# The click: loud for 40 frames, then silent, so that each hit starts a click
# of its own that a threshold finds on its first frame.
CLICK_LOUD = 40
CLICK_FRAMES = 400
CLICK_LEVEL = 24000

# Pad 1's set steps (1-based) with their ratchets and nudges. Chosen so that:
# the first step, nudged earlier, plays at once on the first pass and is
# reckoned ahead from the loop's end on every later one; an odd step starts on
# a half frame (ceil); ratchets of 3 land on a half frame (floor); and the
# nudges round both up and down and would come out differently truncated or
# floored. No two hits come closer than 1837 frames.
STEPS_SET = {1: (1, -2), 4: (1, 3), 5: (3, 5), 9: (1, -7), 12: (1, -5), 13: (2, -3)}
# The tracks scene: pad 1 loops over its own 5 steps at 3/2 the pattern's pace,
# 24 of its steps a loop. Its step 1 plain; 2 with two hits (1837.5 frames
# apart at its 3675-frame step); 4 nudged 5/24 earlier, so reckoned ahead from
# its step 3 (no step 1 is nudged earlier: the loop's top begins it).
SCENE = os.environ.get("STEP_HITS_SCENE", "steps")
TRACK_LEN, TRACK_NUM, TRACK_DEN = 5, 3, 2
TRACK_SET = {1: (1, 0), 2: (2, 0), 4: (1, -5)}
PASS = STEPS * Fraction(RATE * 60, BPM) / 4  # frames of one pass: 88200

# Onsets: a frame at or above THRESHOLD after GAP frames below it.
THRESHOLD = 4000
GAP = 1000


def step_length(n):
    pair = Fraction(RATE * 60, BPM) / 2
    even = pair * SWING / 100
    return even if n % 2 == 0 else pair - even


def step_start(n):
    """Exact time of the start of play's n-th step (0-based, across passes)."""
    return sum(step_length(i) for i in range(n))


def round_half_away(x):
    return int(math.floor(x + Fraction(1, 2))) if x >= 0 else -int(math.floor(-x + Fraction(1, 2)))


def track_step_length(k):
    return step_length(k) * TRACK_DEN / TRACK_NUM


def expected_tracks(until):
    """The tracks scene's hits before `until`, loop by loop from each top."""
    hits = []
    per_loop = STEPS * TRACK_NUM // TRACK_DEN
    loop = 0
    while loop * PASS - PASS < until:
        t = loop * PASS
        for k in range(per_loop):
            s = k % TRACK_LEN + 1
            length = track_step_length(k)
            if s in TRACK_SET:
                ratchets, nudge = TRACK_SET[s]
                first = math.ceil(t)
                for j in range(ratchets):
                    at = first + math.floor(j * length / ratchets) + round_half_away(nudge * length / 24)
                    if at < until:
                        hits.append(at)
            t += length
        loop += 1
    return sorted(hits)


def expected(until):
    """Frames from the start of play of every hit before `until`."""
    if SCENE == "tracks":
        return expected_tracks(until)
    hits = []
    n = 0
    # A nudge moves a hit less than a step from its own: a step that starts a
    # step's length past the end has none before it.
    while step_start(n) - step_length(n) < until:
        s = n % STEPS + 1
        if s in STEPS_SET:
            ratchets, nudge = STEPS_SET[s]
            length = step_length(n)
            first = math.ceil(step_start(n))
            # The first step of a start has nothing before it to be reckoned
            # from: an earlier nudge cannot be kept and it plays at once.
            shift = 0 if n == 0 and nudge < 0 else round_half_away(nudge * length / 24)
            for k in range(ratchets):
                at = first + math.floor(k * length / ratchets) + shift
                if at < until:
                    hits.append(at)
        n += 1
    return sorted(hits)


def write_game(game):
    os.makedirs(os.path.join(game, "samples"), exist_ok=True)
    pcm = [CLICK_LEVEL] * CLICK_LOUD + [0] * (CLICK_FRAMES - CLICK_LOUD)
    data = struct.pack("<%dh" % len(pcm), *pcm)
    with open(os.path.join(game, "samples", "click.wav"), "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, RATE, RATE * 2, 2, 16))
        f.write(b"data" + struct.pack("<I", len(data)) + data)
    lines = ["bpm %d" % BPM, "swing %d" % SWING, "bars 1", "fx 0 0.00", "posync 0", "route 0",
             "current 1", "songmode 0", "song 1", "sample 1 click.wav"]
    lines += ["empty %d" % p for p in range(2, 17)]
    lines += ["pattern 1 1"]
    hits = TRACK_SET if SCENE == "tracks" else STEPS_SET
    lines += ["".join("x" if s in hits else "." for s in range(1, STEPS + 1))]
    lines += ["." * STEPS] * 15
    # pattern track step velocity chance A B ratchets nudge pitch
    lines += ["step 1 1 %d 100 100 1 1 %d %d 0" % (s, r, n) for s, (r, n) in sorted(hits.items())]
    if SCENE == "tracks":
        # pattern track length speed
        lines += ["track 1 1 %d %d/%d" % (TRACK_LEN, TRACK_NUM, TRACK_DEN)]
    with open(os.path.join(game, "pattern.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def right_channel(raw):
    """The right channel of S16LE stereo; the left may carry sync pulses."""
    frames = len(raw) // 4
    return struct.unpack("<%dh" % (frames * 2), raw[:frames * 4])[1::2]


def onsets(right):
    found = []
    quiet = GAP  # the stream's first frames count as after silence
    for i, x in enumerate(right):
        if abs(x) >= THRESHOLD:
            if quiet >= GAP:
                found.append(i)
            quiet = 0
        else:
            quiet += 1
    return found


def read(path):
    with open(path, "rb") as f:
        return f.read()


def compare(what, got, until):
    """Says FAIL with the first difference between `got` and the rule's hits."""
    want = expected(until)
    passes = until / PASS
    if got == want:
        print("ok - %s: %d clicks over %.2f passes, each on the frame the rule gives" % (what, len(got), passes))
        return True
    print("FAIL - %s: the clicks are not where the rule puts them (%.2f passes looked at)" % (what, passes))
    for i in range(max(len(got), len(want))):
        g = got[i] if i < len(got) else None
        w = want[i] if i < len(want) else None
        if g != w:
            print("  click %d: at %s, wanted %s (in pass %d)" % (i, g, w, (w if w is not None else g) // PASS + 1))
            print("  got:    %s" % got[max(0, i - 3):i + 6])
            print("  wanted: %s" % want[max(0, i - 3):i + 6])
            break
    print("  all found: %s" % got)
    return False


def main():
    cmd, path = sys.argv[1], sys.argv[2]
    if cmd == "game":
        write_game(path)
        return 0
    # Hits that start before this many frames from the end of what was played
    # are looked at whole.
    tail = CLICK_LOUD
    if cmd == "wait":
        # Read as it grows: a slow start leaves seconds of silence before the
        # first click, and reading all of it again each time would load the
        # machine the program plays on.
        need = 2 * PASS + PASS / 4
        deadline = time.monotonic() + float(sys.argv[3])
        frames = 0
        first = None
        left = b""  # the part of a frame not yet written whole
        f = None
        while time.monotonic() < deadline:
            if f is None and os.path.exists(path):
                f = open(path, "rb")
            if f is not None:
                data = left + f.read()
                whole = len(data) - len(data) % 4
                right, left = right_channel(data[:whole]), data[whole:]
                if first is None:
                    loud = next((i for i, x in enumerate(right) if abs(x) >= THRESHOLD), None)
                    if loud is not None:
                        first = frames + loud
                frames += len(right)
                if first is not None and frames - first >= need:
                    f.close()
                    with open(sys.argv[4], "w") as out:
                        out.write("%d\n" % frames)
                    return 0
            time.sleep(0.25)
        print("FAIL - the stream never held two passes after a first click within %s s" % sys.argv[3])
        return 1
    if cmd == "stream":
        # Only what was written before the program was told to close: as it
        # quits it stops, and the device takes a few more buffers of that.
        with open(sys.argv[3]) as f:
            played = int(f.read())
        right = right_channel(read(path))[:played]
        found = onsets(right)
        if not found:
            print("FAIL - the program's stream holds no click at all (%d frames)" % len(right))
            return 1
        first = found[0]
        until = len(right) - first - tail
        if until < 2 * PASS:
            print("FAIL - the stream holds only %.2f passes after its first click" % (until / PASS))
            return 1
        return 0 if compare("the program's stream", [f - first for f in found if f - first < until], until) else 1
    if cmd == "render":
        raw = read(path)
        pcm = raw[44:]
        right = right_channel(pcm)
        until = len(right) - tail
        return 0 if compare("tumble-render's file", [f for f in onsets(right) if f < until], until) else 1
    print("step_hits.py: unknown command %s" % cmd, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
