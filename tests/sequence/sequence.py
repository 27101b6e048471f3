#!/usr/bin/python3
"""The sequence tester: random weeks of a library's life, checked against a
model after every step (see README.md beside this file for the rules).

  sequence.py --build DIR [--seconds N | --minutes N] [--seed S]
  sequence.py --build DIR --replays            every replay file as a test
  sequence.py --build DIR --replay FILE...     the named replay files

DIR is a build folder holding corvane, corvane-setup, tests/board and
tests/seqtool (the normal or the sanitizer build). A random run prints its
seed, stops at the first broken rule, cuts the sequence down to the
shortest that still breaks one and writes it to DIR/sequence-finds/ (a
person moves it to tests/sequence/replays/ to keep it: a random run never
adds to the replays, which decide the test suite).
"""
import argparse
import json
import os
import random
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from world import Library, Failure            # noqa: E402
from model import Model                        # noqa: E402
import ops                                     # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REPLAYS = os.path.join(HERE, "replays")
# Replays of faults not fixed yet: run, but a failure is expected (and a
# pass is reported so that the line can be cleared).
KNOWN_FAILING = os.path.join(REPLAYS, "KNOWN-FAILING")


class Tally:
    def __init__(self):
        self.steps = 0
        self.per_op = {}
        self.sequences = 0

    def add(self, op):
        self.steps += 1
        name = ops.label(op)
        self.per_op[name] = self.per_op.get(name, 0) + 1

    def report(self):
        lines = ["%d sequences, %d steps" % (self.sequences, self.steps)]
        for name in sorted(self.per_op):
            lines.append("  %-28s %d" % (name, self.per_op[name]))
        return "\n".join(lines)


def play(lib, sequence, tally=None, verbose=False):
    """Plays the operations on a fresh library; returns (index, Failure) of
    the first broken rule, or None."""
    lib.fresh()
    model = Model.from_library(lib)
    for i, op in enumerate(sequence):
        try:
            model = ops.apply(lib, model, op)
        except Failure as failure:
            attach_output(lib, failure)
            return i, failure
        if tally is not None:
            tally.add(op)
        if verbose:
            print("  %3d %s" % (i, ops.describe(op)), flush=True)
    return None


def attach_output(lib, failure):
    if lib.last is not None:
        failure.output = "%s: status %s\n%s" % (lib.last.command, lib.last.status, lib.last.output.strip()[-2500:])


def show(failure):
    output = getattr(failure, "output", "")
    return "%s\n  -- output of the last program run, %s" % (failure, output.replace("\n", "\n     "))


def generate(rng, lib, length, tally, deadline, verbose=False):
    """Draws and plays operations one by one; returns (sequence, failure)."""
    lib.fresh()
    model = Model.from_library(lib)
    sequence = []
    for _ in range(length):
        if time.monotonic() > deadline:
            break
        op = ops.draw(rng, model)
        sequence.append(op)
        if verbose:
            print("  %3d %s" % (len(sequence) - 1, ops.describe(op)), flush=True)
        try:
            model = ops.apply(lib, model, op)
        except Failure as failure:
            attach_output(lib, failure)
            return sequence, (len(sequence) - 1, failure)
        tally.add(op)
    return sequence, None


def shrink(lib, sequence, failure, budget_seconds=150):
    """Delta debugging over the list of operations: the shortest sequence
    found that still breaks the same rule."""
    end = time.monotonic() + budget_seconds
    index, _ = failure
    best = sequence[:index + 1]
    best_failure = failure
    chunk = max(1, len(best) // 2)
    while chunk >= 1 and time.monotonic() < end:
        i = 0
        changed = False
        while i < len(best) and time.monotonic() < end:
            candidate = best[:i] + best[i + chunk:]
            if candidate:
                result = play(lib, candidate)
                if result is not None and result[1].rule == failure[1].rule:
                    best = candidate[:result[0] + 1]
                    best_failure = result
                    changed = True
                    continue
            i += chunk
        if not changed:
            chunk //= 2
    return best, best_failure


def write_replay(folder, sequence, failure, seed, found_seconds):
    os.makedirs(folder, exist_ok=True)
    rule = failure[1].rule
    name = "%s-%d.json" % (rule, seed)
    path = os.path.join(folder, name)
    with open(path, "w") as out:
        json.dump({"seed": seed, "rule": rule, "message": failure[1].message[:2000],
                   "output": getattr(failure[1], "output", "")[-2500:],
                   "found_after_seconds": round(found_seconds, 1), "steps": sequence}, out, indent=1)
        out.write("\n")
    return path


def known_failing():
    try:
        with open(KNOWN_FAILING) as f:
            return {line.split()[0] for line in f if line.strip() and not line.startswith("#")}
    except FileNotFoundError:
        return set()


def run_replays(lib, files):
    known = known_failing()
    bad = 0
    for path in files:
        with open(path) as f:
            replay = json.load(f)
        name = os.path.basename(path)
        # Where a run is killed, the moment varies: such a replay is played
        # a few times and fails when any play fails.
        tries = 5 if any(step["op"] == "kill" for step in replay["steps"]) else 1
        for _ in range(tries):
            result = play(lib, replay["steps"])
            if result is not None:
                break
        if result is None:
            print("PASS %s%s" % (name, "  (listed as known failing: clear its line)" if name in known else ""))
        elif name in known:
            print("KNOWN FAILING %s: step %d: %s" % (name, result[0], result[1].rule))
        else:
            bad += 1
            print("FAIL %s: step %d %s\n%s" % (name, result[0], ops.describe(replay["steps"][result[0]]),
                                               show(result[1])))
    return 1 if bad else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="build folder")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--minutes", type=float)
    parser.add_argument("--seed", type=int)
    parser.add_argument("--length", type=int, default=40, help="operations per sequence")
    parser.add_argument("--replays", action="store_true", help="run every replay file")
    parser.add_argument("--replay", nargs="*", help="run these replay files")
    parser.add_argument("--no-shrink", action="store_true")
    parser.add_argument("--keep-going", action="store_true", help="after a failure, go on with the next seed")
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--without", default="", help="operations not to draw, e.g. kill,undo (see ops.WEIGHTS)")
    args = parser.parse_args()

    # A run stopped with SIGTERM or SIGHUP still unmounts and removes its library.
    for stop in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(stop, lambda number, frame: sys.exit(128 + number))
    lib = Library(os.path.abspath(args.build))
    if not lib.small_disk:
        print("note: no small file system could be mounted here: the full-disk operation is skipped")
    try:
        if args.replays or args.replay:
            files = args.replay or sorted(os.path.join(REPLAYS, f) for f in os.listdir(REPLAYS)
                                          if f.endswith(".json"))
            if args.verbose:
                for path in files:
                    with open(path) as f:
                        print(path)
                        play(lib, json.load(f)["steps"], verbose=True)
            return run_replays(lib, files)

        for name in filter(None, args.without.split(",")):
            if name not in ops.WEIGHTS:
                raise SystemExit("sequence: no operation %s (there are %s)" % (name, ", ".join(ops.WEIGHTS)))
            ops.WEIGHTS[name] = 0
        seconds = args.minutes * 60 if args.minutes else args.seconds
        deadline = time.monotonic() + seconds
        seed = args.seed if args.seed is not None else random.SystemRandom().randrange(1, 2**31)
        tally = Tally()
        failures = 0
        started = time.monotonic()
        while time.monotonic() < deadline:
            print("sequence seed %d" % seed, flush=True)
            rng = random.Random(seed)
            sequence, failure = generate(rng, lib, args.length, tally, deadline, args.verbose)
            tally.sequences += 1
            if failure is not None:
                failures += 1
                found = time.monotonic() - started
                index, broken = failure
                print("BROKEN after %.0f s, seed %d, step %d: %s\n%s" % (found, seed, index,
                                                                       ops.describe(sequence[index]), show(broken)),
                      flush=True)
                if not args.no_shrink:
                    sequence, failure = shrink(lib, sequence, failure)
                    path = write_replay(os.path.join(os.path.abspath(args.build), "sequence-finds"),
                                        sequence, failure, seed, found)
                    print("shrunk to %d steps: %s" % (len(sequence), path))
                else:
                    sequence = sequence[:failure[0] + 1]
                for i, op in enumerate(sequence):
                    print("  %3d %s" % (i, ops.describe(op)))
                print("  rule broken: %s" % show(failure[1]), flush=True)
                if not args.keep_going:
                    break
            seed += 1
        print(tally.report())
        return 1 if failures else 0
    finally:
        lib.cleanup()


if __name__ == "__main__":
    sys.exit(main())
