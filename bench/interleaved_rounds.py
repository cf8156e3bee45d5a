#!/usr/bin/env python3
"""Times commands in interleaved rounds and prints each one's median ratio
to each floor's time in the same round.

Usage: interleaved_rounds.py ROUNDS [--restore SOURCE=TARGET]... NAME=COMMAND...
(run in the scratch folder)

Each round runs every command once, in a new shuffled order; before each
run (untimed) every SOURCE is copied to its TARGET and everything is
synced, so every command starts from the same files and a clean journal.
Without --restore, table.txt is copied to t.txt. The floors are the
commands whose NAME starts with "floor". Timed is the whole life of the
process: spawn, run, reap. The median of the per-round ratios holds still
where the median of each command's own times drifts with the machine's
load between rounds; the medians in ms are printed too.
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
    args = sys.argv[1:]
    if len(args) < 2:
        sys.exit(__doc__.strip())
    rounds = int(args.pop(0))
    restores = []
    while args and args[0] == "--restore":
        source, target = args[1].split("=", 1)
        restores.append((source, target))
        del args[:2]
    restores = restores or [("table.txt", "t.txt")]
    commands = [arg.split("=", 1) for arg in args]
    commands = [(name, command.split()) for name, command in commands]
    floors = [name for name, _ in commands if name.startswith("floor")] or [commands[0][0]]
    rng = random.Random(17)
    times = {name: [] for name, _ in commands}
    for _ in range(rounds + 3):  # the first three warm the caches and are dropped
        order = commands[:]
        rng.shuffle(order)
        for name, argv in order:
            for source, target in restores:
                shutil.copyfile(source, target)
            os.sync()
            times[name].append(run(argv))
    for name, _ in commands:
        ms = statistics.median(times[name][3:]) / 1e6
        ratios = []
        for floor in floors:
            per_round = [t / f for t, f in zip(times[name][3:], times[floor][3:])]
            ratios.append(f"{statistics.median(per_round):7.3f} x {floor}")
        print(f"{name + ':':22} {'   '.join(ratios)}   (median {ms:.3f} ms)")


if __name__ == "__main__":
    main()
