#!/usr/bin/env python3
"""Times commands in interleaved rounds and prints each one's median ratio
to the first command's time in the same round.

Usage: interleaved_rounds.py ROUNDS NAME=COMMAND... (run in the scratch folder)

Each round runs every command once, in a new shuffled order; before each
run (untimed) table.txt is copied to t.txt and everything is synced, so
every command starts from the same files and a clean journal. Timed is the
whole life of the process: spawn, run, reap. The median of the per-round
ratios holds still where the median of each command's own times drifts
with the machine's load between rounds; the medians in ms are printed too.
"""
import os
import random
import shutil
import statistics
import sys
import time


def run(argv):
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        start = time.perf_counter_ns()
        pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
        _, status = os.waitpid(pid, 0)
        took = time.perf_counter_ns() - start
    finally:
        os.close(null)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(argv)} failed: {os.waitstatus_to_exitcode(status)}")
    return took


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__.strip())
    rounds = int(sys.argv[1])
    commands = [arg.split("=", 1) for arg in sys.argv[2:]]
    commands = [(name, command.split()) for name, command in commands]
    rng = random.Random(17)
    times = {name: [] for name, _ in commands}
    for _ in range(rounds + 3):  # the first three warm the caches and are dropped
        order = commands[:]
        rng.shuffle(order)
        for name, argv in order:
            shutil.copyfile("table.txt", "t.txt")
            os.sync()
            times[name].append(run(argv))
    floor = commands[0][0]
    for name, _ in commands:
        ratios = [t / f for t, f in zip(times[name][3:], times[floor][3:])]
        ms = statistics.median(times[name][3:]) / 1e6
        print(f"{name + ':':22} {statistics.median(ratios):7.3f} x {floor}   (median {ms:.3f} ms)")


if __name__ == "__main__":
    main()
