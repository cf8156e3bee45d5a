#!/usr/bin/env python3
"""The same job in plain Python floats, to time tolvek1 against: recentre.py TABLE LIST"""
import sys

lines = open(sys.argv[1], "rb").read().decode("latin-1").removesuffix("\r\n").split("\r\n")[2:]
rows = [(line[1:16], line[17:62], line[63:72]) for line in lines[:-1]]  # the last not counted
ratings = [float(rating.replace(" ", "") or 0) for _, _, rating in rows]
mean = sum(ratings) / len(ratings)
texts = [f"{r - mean:9.2f}" for r in ratings]
numbered = [f"{i:02d} {n} {s} {t}" for i, ((n, s, _), t) in enumerate(zip(rows, texts), 1)]
listed = [f"{i:02d} (##) {n} {t}" for i, ((n, _, _), t) in enumerate(zip(rows, texts), 1)]
crlf = lambda heading, body: "".join(f"{x}\r\n" for x in heading + body).encode("latin-1")
open(sys.argv[1], "wb").write(crlf([" # RaceName         Drv.  Wpn.  Shld. Crg.  Pop.     Ind.      #    Rating"], numbered))
open(sys.argv[2], "wb").write(crlf([" # RaceName        Rating"], listed))
sys.stdout.buffer.write(crlf([], numbered + listed))
