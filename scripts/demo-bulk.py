#!/usr/bin/env python3
"""Writes FILES data files of WORDS random words each into FOLDER
(library-0.dat, library-1.dat, ...): bulk for the demos' sample update, so
that the progress bar has something to show. The same bytes every time."""
import random
import sys

folder, files, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(2)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(4000)]
for i in range(files):
    with open(f"{folder}/library-{i}.dat", "wb") as f:
        f.write(b" ".join(rng.choice(words) for _ in range(count)))
