#!/usr/bin/env python3
"""Works out, from the rules of the sounds alone, the tone records that each
of the 52 sound keys queues, and prints them as the golden table that
tests/catalogue_test.cpp compares with.

It shares no code with the program: the tone patterns, the music notation
(the part the stored strings use), the catalogue and the generator are
written out again here. The music strings are read from the program's
source (sounds/music_strings.cpp) and checked against the table's texts,
their lengths and what each queues. Single precision is emulated with
struct.

    python3 tests/golden/make_golden.py > tests/golden/records.txt
    python3 tests/golden/make_golden.py --check   # the recorded table is current

Each line: a case name, then runs of records "kind:periods:divisor", with
"*n" for a run of n equal records. The case name is a sequence of keys
played one after the other from a fresh start (the records of all of them);
"Y@43200" is pattern Y after the generator was seeded with 43200.0.
"""
import math
import os
import re
import struct
import sys

# ---------------------------------------------------------------- numbers


def single(x):
    """x rounded to the nearest single-precision value (ties to even)."""
    return struct.unpack("f", struct.pack("f", x))[0]


def round_even(x):
    """Round to nearest, ties to even (Python's round does this)."""
    return int(round(x))


TIMER_HZ = 1193180


def periods(units):
    return min(65535, units + units // 2)


def divisor(frequency):
    if frequency == 0:
        return 18
    assert 37 <= frequency <= 32767, frequency
    return TIMER_HZ // frequency


class Generator:
    def __init__(self):
        self.state = 327680

    def seed(self, x):
        bits = struct.unpack("<Q", struct.pack("<d", x))[0]
        w2 = (bits >> 32) & 0xFFFF
        w3 = (bits >> 48) & 0xFFFF
        self.state = (self.state & 0xFF) | ((w2 ^ w3) << 8)

    def next(self):
        self.state = (self.state * 0xFD43FD + 0xC39EC3) & 0xFFFFFF
        return self.state / 16777216.0


# ------------------------------------------------------------- the output


class Output:
    """The records in the order they reach the tone queue."""

    def __init__(self):
        self.records = []
        self.frequencies = []
        self.notes = 0
        self.rests = 0

    def note(self, frequency, units):
        assert units >= 1
        self.records.append((1, periods(units), divisor(frequency)))

    def gap(self, units):
        self.records.append((0, periods(units), 18))

    def tone(self, frequency, duration):
        """A tone of a pattern: duration in clock ticks, a single."""
        units = round_even(22.0 * duration)  # exact in double
        assert units > 0
        self.frequencies.append(frequency)
        self.note(frequency, units)


# ------------------------------------------------------------ tone patterns


def real_loop(start, limit, step):
    x, limit, step = single(start), single(limit), single(step)
    values = []
    while (x <= limit) if step > 0 else (x >= limit):
        values.append(x)
        x = single(x + step)
    return values


def int_loop(start, limit, step):
    return list(range(start, limit + (1 if step > 0 else -1), step))


D01, D02, D03, D04, D08, D9 = (single(v) for v in (0.1, 0.2, 0.3, 0.4, 0.8, 9.0))


def pattern(key, out, gen):
    t = out.tone
    if key == "N":
        for _ in range(4):
            for f in int_loop(2000, 50, -400):
                t(f, D02)
            for f in int_loop(800, 2000, 400):
                t(f, D02)
    elif key == "O":
        for f in int_loop(800, 2000, 100):
            t(f, D02)
        for f in int_loop(2000, 50, -100):
            t(f, D02)
    elif key == "P":
        for f in int_loop(1000, 40, -20):
            t(f, D02)
    elif key in "Qk":
        for f in int_loop(10000, 500, -500):
            t(f, D02)
    elif key in "TUV":
        lo, hi, d = {"T": (10, 50, D01), "U": (30, 70, D01), "V": (30, 60, D02)}[key]
        for i in int_loop(lo, hi, 10):
            for j in int_loop(hi, lo, -10):
                t(i * j, d)
    elif key == "w":
        for i in int_loop(40, 15, -1):
            for m in (90, 80, 70, 60, 50):
                t(m * i, D01)
    elif key == "z":
        for i in int_loop(1, 20, 1):
            for m in (50, 100, 150):
                t(m * i, D01)
    elif key == "x":
        for i in int_loop(1, 10, 1):
            t(1195 - 50 * i, D03)
            t(1195 + 50 * i, D03)
    elif key == "y":
        for i in int_loop(0, 150, 10):
            t(1295 - i, D04)
            t(1095 + i, D04)
    elif key == "R":
        for i in int_loop(10, 50, 10):
            for j in int_loop(50, 10, -10):
                t(round_even(float(i) ** 2 + float(j) ** 2), D01)
    elif key in "uv":
        xs = real_loop(3.0, 9.0, 0.2) if key == "u" else real_loop(9.0, 3.0, -0.1)
        for x in xs:
            t(round_even(x ** 4 + 120.0), D01)
            t(0, D01)
    elif key == "S":
        for x in real_loop(1.0, 30.0, 0.4):
            t(round_even(50.0 * math.sin(x) + 2000.0), D02)
    elif key == "W":
        for x in real_loop(1.0, 30.0, 0.7):
            t(round_even(30.0 * math.sin(x) + 600.0), D02)
    elif key in "lm":
        a, b, c, d = (25.0, 900.0, 50.0, 1000.0) if key == "l" else (10.0, 360.0, 20.0, 400.0)
        for x in real_loop(10.2, 8.2, -0.2):
            t(round_even(a * math.tan(x) + b), D08)
            t(round_even(c * math.sin(x) + d), D04)
    elif key == "n":
        for x in real_loop(10.8, 8.0, -0.1):
            t(round_even(25.0 * math.tan(x) + 1250.0), D04)
    elif key == "p":
        for _ in real_loop(1.0, 10.0, 1.0):
            t(1195, D04)
            t(2571, D04)
    elif key == "s":
        for _ in real_loop(1.0, 3.0, 1.0):
            t(550, D9)
            t(400, D9)
    elif key == "Y":
        for _ in int_loop(1, 40, 1):
            t(math.floor(gen.next() * 1400.0) + 450, D01)
    else:
        raise KeyError(key)


# ------------------------------------------------------------ music strings

# The 29 texts as the table of music strings gives them, character for
# character. They are kept here only to check the program's own copy,
# which is what the records are worked out from: a typo in either stops
# the generator.
TABLE_TEXTS = [
    "T120L16MLO3BF#",
    "T255L64MLO4BAGFEDC<BAGFEDEC<BAGFEDC<BAGFEDC<BAGFEDC",
    "T255L32O4mlDGD<G>DGDDGDGBAGF#EE",
    "T255L64MLO2BCADGEFEGDACBCADGEFEGDACB",
    "T255L64MLO3BCADGEFEGDACBCADGEFEGDACB",
    "T255L64MLO4BCADGEFEGDACBCADGEFEGDACB",
    "T255L64MLO5BCADGEFEGDACBCADGEFEGDACB",
    "T150L64MSO4BGEC<AFL16D",
    "T150L64MSO4BFC<GD<AL16E",
    "T150L64MSO4BE<AD<GC<L32F",
    "T150L64MSO3DFA>CEGL16B",
    "T120L64MSO2E.A.>D.G.>C.F.B.",
    "T150L64MSO0F>CG>DA>EB.",
    "T240L64MLO4EGEGEGCFCFCFGEGEGE",
    "T255L64O4CDEFGABO3CDEFGABO2CDEFGAB",
    "T255L64MLO1BAGFEDC<BAGFEDCP16>CDEFGAB>CDEFGABP32",
    "T255L64MLO2BAGFEDC<BAGFEDCP16>CDEFGAB>CDEFGABP32",
    "T255L64MLO3BAGFEDC<BAGFEDCP16>CDEFGAB>CDEFGABP32",
    "T255L64MLO4BAGFEDC<BAGFEDCP16>CDEFGAB>CDEFGABP32",
    "T255L64MLO1CDEFGAB>CDEFGABP16<BAGFEDC<BAGFEDCP32",
    "T255L64MLO2CDEFGAB>CDEFGABP16<BAGFEDC<BAGFEDCP32",
    "T255L64MLO3CDEFGAB>CDEFGABP16<BAGFEDC<BAGFEDCP32",
    "T255L64MLO4CDEFGAB>CDEFGABP16<BAGFEDC<BAGFEDCP32",
    "T120L16O4C#.P16T255L64mlC#DD#EFF#GG#AA#BO5CC#DD#EF",
    "T255L32mlO3CD<CD>>CD<<CD>>CD<<CD>CD",
    "T240L64MLO4EGEGEGEGEGEGEGEGEGEGEGEGEGEGEG",
    "O4T255L64MLB-BB-BAGAG.>EGG>EGG",
    "T200L64MLO4C#DD#EFF#GG#AA#B>CC#DD#EFP8.<C#DD#EFF#GG#AA#B>CC#DD#EFFED#DC#C<BA#AG#GGF#FED#DC#",
    "T255L64MsO4C#DD#EFF#GG#AA#B>CC#DD#EF",
]

MUSIC_SOURCE = os.path.normpath(
    os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sounds", "music_strings.cpp"))


def program_music_strings(path=MUSIC_SOURCE):
    """The string literals of the program's table of texts, in storage order."""
    with open(path, encoding="utf-8") as source:
        text = source.read()
    block = re.search(r"\btexts\s*=\s*\{(.*?)\};", text, re.S)
    if not block:
        sys.exit("%s: no table of texts found" % path)
    literals = re.findall(r'"((?:[^"\\\n]|\\.)*)"', block.group(1))
    if any("\\" in literal for literal in literals):
        sys.exit("%s: a music string with an escape, which the table has none of" % path)
    return literals


def checked_music_strings():
    """The program's texts, once they are the table's, one by one."""
    texts = program_music_strings()
    if len(texts) != len(TABLE_TEXTS):
        sys.exit("%s holds %d music strings, the table %d" % (MUSIC_SOURCE, len(texts), len(TABLE_TEXTS)))
    for n, (text, expected) in enumerate(zip(texts, TABLE_TEXTS), start=1):
        if text != expected:
            sys.exit("music string %d of %s is %r, the table's is %r" % (n, MUSIC_SOURCE, text, expected))
    return texts


MUSIC = checked_music_strings()

# The length of each text, and the notes and pauses that each string
# queues, as the table of strings counts them.
LENGTHS = [14, 51, 31, 36, 36, 36, 36, 22, 23, 24, 22, 27, 22, 29, 34, 48, 48, 48, 48, 48, 48, 48, 48, 50,
           35, 41, 30, 91, 36]
COUNTS = [(2, 0), (36, 0), (17, 0), (25, 0), (25, 0), (25, 0), (25, 0), (7, 0), (7, 0),
          (7, 0), (7, 0), (7, 0), (7, 0), (18, 0), (21, 0), (28, 2), (28, 2), (28, 2),
          (28, 2), (28, 2), (28, 2), (28, 2), (28, 2), (18, 1), (14, 0), (30, 0), (14, 0),
          (52, 1), (17, 0)]

SEMITONE = {"C": 1, "D": 3, "E": 5, "F": 6, "G": 8, "A": 10, "B": 12}
TOP_OCTAVE = [4186, 4435, 4699, 4978, 5274, 5588, 5920, 6272, 6645, 7040, 7459, 7902]


def note_frequency(semitone, octave):
    value = TOP_OCTAVE[semitone - 1]
    shift = 6 - octave
    if shift == 0:
        return value
    return (value >> shift) + ((value >> (shift - 1)) & 1)


class Music:
    """Tempo, default length, octave and articulation, kept for the run."""

    def __init__(self):
        self.tempo, self.length, self.octave, self.articulation = 120, 4, 4, "N"

    def play(self, text, out):
        text = text.upper()
        i = 0

        def number():
            nonlocal i
            start = i
            while i < len(text) and text[i].isdigit():
                i += 1
            return int(text[start:i]) if i > start else None

        def dots():
            nonlocal i
            count = 0
            while i < len(text) and text[i] == ".":
                count += 1
                i += 1
            return count

        def duration(length, dot_count):
            units = 96000 // (self.tempo * length)
            step = units
            for _ in range(dot_count):
                step //= 2
                units += step
            return units

        while i < len(text):
            c = text[i]
            i += 1
            if c == "T":
                self.tempo = number()
            elif c == "L":
                self.length = number()
            elif c == "O":
                self.octave = number()
            elif c == "<":
                self.octave = max(0, self.octave - 1)
            elif c == ">":
                self.octave = min(6, self.octave + 1)
            elif c == "M":
                self.articulation = text[i]
                i += 1
            elif c == "P":
                n = number()
                out.note(0, duration(n, dots()))
                out.rests += 1
            elif c in SEMITONE:
                semitone = SEMITONE[c]
                if i < len(text) and text[i] in "#+":
                    semitone += 1
                    i += 1
                elif i < len(text) and text[i] == "-":
                    semitone -= 1
                    i += 1
                assert 1 <= semitone <= 12
                length = number() or self.length
                units = duration(length, dots())
                frequency = note_frequency(semitone, self.octave)
                if self.articulation == "L":
                    out.note(frequency, units)
                else:
                    if self.articulation == "N":
                        tone, gap = max(1, 7 * units // 8), units // 8
                    else:
                        tone, gap = max(1, 3 * units // 4), units // 4
                    out.note(frequency, tone)
                    if gap:
                        out.gap(gap)
                out.notes += 1
            else:
                raise ValueError("unexpected %r in %s" % (c, text))


# ---------------------------------------------------------------- catalogue

# key: list of steps; a step is ("m", string number, times) or ("p",).
CATALOGUE = {}
for n, key in enumerate("ABCDEFGHIJKLM", start=1):
    CATALOGUE[key] = [("m", n, 1)]
for key in "NOPQRSTUVWYlmnpsuvwxyz":
    CATALOGUE[key] = [("p",)]
CATALOGUE["X"] = [("m", 14, 1)]
CATALOGUE["Z"] = [("m", 15, 1)]
for n, key in enumerate("abcdefghij", start=16):
    CATALOGUE[key] = [("m", n, 1)]
CATALOGUE["k"] = [("p",), ("m", 2, 1)]
CATALOGUE["o"] = [("m", 27, 3)]
CATALOGUE["q"] = [("m", 26, 1)]
CATALOGUE["r"] = [("m", 28, 1)]
CATALOGUE["t"] = [("m", 29, 2)]
KEYS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
assert sorted(CATALOGUE) == sorted(KEYS)


def play_keys(keys, gen=None):
    """The records of the keys played in turn from a fresh start."""
    music = Music()
    gen = gen or Generator()
    out = Output()
    for key in keys:
        for step in CATALOGUE[key]:
            if step[0] == "p":
                pattern(key, out, gen)
            else:
                for _ in range(step[2]):
                    music.play(MUSIC[step[1] - 1], out)
    return out.records


# ----------------------------------------------------------- self-checks

def check():
    """Counts and values that the rules state in so many words."""
    assert [len(text) for text in TABLE_TEXTS] == LENGTHS, [len(text) for text in TABLE_TEXTS]
    for n, text in enumerate(MUSIC, start=1):
        out = Output()
        Music().play(text, out)
        assert (out.notes, out.rests) == COUNTS[n - 1], (n, out.notes, out.rests)
    tones = {"N": 36, "O": 33, "P": 49, "Q": 20, "k": 20, "T": 25, "U": 25, "V": 16,
             "w": 130, "z": 60, "x": 20, "y": 32, "R": 25, "u": 62, "v": 122, "S": 73,
             "W": 42, "l": 22, "m": 22, "n": 28, "p": 20, "s": 6, "Y": 40}
    for key, count in tones.items():
        out = Output()
        pattern(key, out, Generator())
        assert len(out.records) == count, (key, len(out.records))
    # First and last frequencies as the rules list them.
    ends = {"S": ([2042, 2049, 2049, 2040, 2026], [1984, 1967, 1955, 1950]),
            "W": ([625, 630, 620, 601, 582], [619, 599, 580, 570]),
            "l": ([924, 965, 916, 973, 910, 982], [859, 1043, 831, 1047]),
            "m": ([370, 386, 366, 389, 364, 393], [344, 417, 332, 419]),
            "n": ([1376, 1332, 1310, 1296, 1287], [1209, 1198, 1181, 1150]),
            "u": ([201, 0, 225, 0, 254, 0, 288, 0], [6117, 0, 6681, 0]),
            "v": ([6681, 0, 6394, 0, 6117, 0, 5849, 0], [212, 0, 201, 0]),
            "y": ([1295, 1095, 1285, 1105], [1145, 1245])}
    for key, (first, last) in ends.items():
        out = Output()
        pattern(key, out, Generator())
        assert out.frequencies[:len(first)] == first, (key, out.frequencies[:len(first)])
        assert out.frequencies[-len(last):] == last, (key, out.frequencies[-len(last):])
    assert single(real_loop(10.8, 8.0, -0.1)[27]) == 8.099989891052246
    assert real_loop(3.0, 9.0, 0.2)[-1] == 8.999995231628418
    assert real_loop(9.0, 3.0, -0.1)[-1] == 3.0000014305114746
    freq = lambda x: round_even(x ** 4 + 120.0)
    assert freq(real_loop(3.0, 9.0, 0.2)[24]) == 3821
    assert freq(real_loop(9.0, 3.0, -0.1)[12]) == 3821
    g = Generator()
    assert [g.next() for _ in range(3)] == [11837123 / 2**24, 8949370 / 2**24, 9722709 / 2**24]
    g = Generator()
    g.seed(43200.0)
    assert g.state == 0x58E500


# ------------------------------------------------------------------ output

def runs(records):
    parts = []
    i = 0
    while i < len(records):
        j = i
        while j < len(records) and records[j] == records[i]:
            j += 1
        text = "%d:%d:%d" % records[i]
        parts.append(text if j - i == 1 else "%s*%d" % (text, j - i))
        i = j
    return " ".join(parts)


def main():
    check()
    lines = []
    for key in KEYS:
        lines.append("%s %s" % (key, runs(play_keys(key))))
    # Articulation carried into Z and i, and the generator carried into Y.
    for keys in ("HZ", "AZ", "HNZ", "ti", "Ai", "HAZ", "kZ"):
        lines.append("%s %s" % (keys, runs(play_keys(keys))))
    seeded = Generator()
    seeded.seed(43200.0)
    lines.append("Y@43200 %s" % runs(play_keys("Y", seeded)))
    table = "\n".join(lines) + "\n"
    if sys.argv[1:] == ["--check"]:
        # The table recorded beside this script must be what comes out now.
        recorded_path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "records.txt")
        with open(recorded_path, encoding="utf-8") as recorded:
            if recorded.read() != table:
                sys.exit("%s differs from what the rules give: run %s > %s" % (recorded_path, sys.argv[0], recorded_path))
        return
    sys.stdout.write(table)


if __name__ == "__main__":
    main()
