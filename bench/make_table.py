#!/usr/bin/env python3
"""Writes a rating table of N races (default 69, the most a table holds).

Usage: make_table.py OUT [N]

Two headings, N race lines in the fixed columns (a space, name 2-16, space,
stats 18-62, space, rating 64-72), then the empty last line; CR LF
everywhere. The same seed gives the same bytes, so counts can be compared.
"""
import random
import sys

PREFIXES = ["Terran", "Kreel", "Vossian", "Orrim", "Sable", "Quethari", "Dranth", "Lumen",
            "Halvari", "Myrr", "Ostrakan", "Teyl", "Zenn", "Arcturan", "Velk", "Nohri"]
SUFFIXES = ["Union", "Hegemony", "League", "Clans", "Concord", "Empire", "Choir", "Reach",
            "Swarm", "Guild", "Dominion", "Pact"]


def race_line(rng):
    name = f"{rng.choice(PREFIXES)} {rng.choice(SUFFIXES)}"
    stats = (f"{rng.uniform(5, 16):5.1f} {rng.uniform(5, 16):5.1f} {rng.uniform(2, 12):6.2f}"
             f" {rng.uniform(0, 7):4.1f} {rng.uniform(40, 160):5.1f} {rng.uniform(15, 80):8.2f}"
             f" {rng.randint(1, 99):6d}")
    rating = f"{rng.uniform(850, 1150):9.2f}"
    return " " + f"{name:<15}"[:15] + " " + f"{stats:<45}"[:45] + " " + rating


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__.strip())
    races = int(sys.argv[2]) if len(sys.argv) == 3 else 69
    rng = random.Random(69)
    lines = ["Rating table, season 9 (week 12)",
             "RaceName         Drv.  Wpn.  Shld. Crg.  Pop.     Ind.      #    Rating"]
    lines += [race_line(rng) for _ in range(races)]
    lines.append("")
    with open(sys.argv[1], "wb") as out:
        out.write("\r\n".join(lines).encode("ascii") + b"\r\n")


if __name__ == "__main__":
    main()
