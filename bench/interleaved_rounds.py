#!/usr/bin/env python3
"""Times commands in interleaved rounds, each against its floor in the same
round, and prints a table of the median ratios.

Usage: interleaved_rounds.py ROUNDS BATCHES CASES TITLE

CASES is a file of one case a line, its fields split by tabs:

    ROW  COLUMN  FLOOR  FOLDER  RESTORES  COMMAND

ROW and COLUMN place the case in the table; FLOOR is the ROW of the case
in the same COLUMN it is held against (its own ROW for a floor); FOLDER is
where it runs; RESTORES, split at spaces, is what is put back before each
of its runs, untimed: SOURCE>TARGET copies a file, or every file of a
folder into the folder TARGET, and !TARGET removes a file (paths relative
to FOLDER). COMMAND is split at spaces and run with LANG=C.UTF-8 as its
whole environment, as `env -i LANG=C.UTF-8` runs it, and its standard
output into the file echo.out beside CASES.

Each round runs every case once, in a new shuffled order; before each run
its files are put back and everything is synced, so that every run starts
from the same files and a clean journal. Timed is the whole life of the
process: spawn, run, reap. A case's ratio is the median over the rounds of
its time over its floor's in the same round, which holds still where each
command's own times drift with the machine's load between rounds. The
rounds are also cut into BATCHES runs of the same length; the spread from
run to run is the lowest and the highest of their medians, printed in
brackets. A floor's cell holds its median time.
"""
import os
import random
import shutil
import statistics
import sys
import time

ENVIRONMENT = {"LANG": "C.UTF-8"}
WARM_UP = 3  # rounds that warm the caches and are dropped


class Case:
    def __init__(self, line):
        self.row, self.column, self.floor, self.folder, restores, command = line.split("\t")
        self.restores = restores.split()
        argv = command.split()
        found = shutil.which(argv[0])
        if found is None:
            sys.exit(f"no {argv[0]}")
        self.argv = [found] + argv[1:]
        self.times = []

    def restore(self):
        for entry in self.restores:
            if entry.startswith("!"):
                path = os.path.join(self.folder, entry[1:])
                if os.path.lexists(path):
                    os.unlink(path)
                continue
            source, target = (os.path.join(self.folder, part) for part in entry.split(">", 1))
            if os.path.isdir(source):
                for name in os.listdir(source):
                    shutil.copyfile(os.path.join(source, name), os.path.join(target, name))
            else:
                shutil.copyfile(source, target)

    def run(self, echo):
        out = os.open(echo, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.chdir(self.folder)  # the spawned process starts here
        try:
            start = time.perf_counter_ns()
            pid = os.posix_spawn(self.argv[0], self.argv, ENVIRONMENT,
                                 file_actions=[(os.POSIX_SPAWN_DUP2, out, 1)])
            _, status = os.waitpid(pid, 0)
            took = time.perf_counter_ns() - start
        finally:
            os.close(out)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{' '.join(self.argv)} in {self.folder} failed: "
                     f"{os.waitstatus_to_exitcode(status)}")
        self.times.append(took)


def cell(case, cases, batches):
    kept = case.times[WARM_UP:]
    if case.floor == case.row:
        return f"{statistics.median(kept) / 1e6:.3f} ms"
    floor = cases[(case.floor, case.column)].times[WARM_UP:]
    ratios = [t / f for t, f in zip(kept, floor)]
    size = len(ratios) // batches
    medians = [statistics.median(ratios[i * size:(i + 1) * size]) for i in range(batches)]
    return f"{statistics.median(ratios):.3f} ({min(medians):.2f} to {max(medians):.2f})"


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__.strip())
    rounds, batches = int(sys.argv[1]), int(sys.argv[2])
    if batches < 1 or rounds < batches:
        sys.exit("ROUNDS must be at least BATCHES, and BATCHES at least 1")
    with open(sys.argv[3], encoding="utf-8") as lines:
        listed = [Case(line.rstrip("\n")) for line in lines if line.strip()]
    cases = {(case.row, case.column): case for case in listed}
    for case in listed:
        if (case.floor, case.column) not in cases:
            sys.exit(f"{case.row}, {case.column}: no floor {case.floor}")
    echo = os.path.join(os.path.dirname(os.path.abspath(sys.argv[3])), "echo.out")
    rng = random.Random(17)
    for _ in range(rounds + WARM_UP):
        order = listed[:]
        rng.shuffle(order)
        for case in order:
            case.restore()
            os.sync()
            case.run(echo)
    rows = list(dict.fromkeys(case.row for case in listed))
    columns = list(dict.fromkeys(case.column for case in listed))
    print(f"| {sys.argv[4]} | " + " | ".join(columns) + " |")
    print("| --- " * (len(columns) + 1) + "|")
    for row in rows:
        cells = [cell(cases[(row, column)], cases, batches) if (row, column) in cases else ""
                 for column in columns]
        print(f"| {row} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
