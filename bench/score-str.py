#!/usr/bin/env python3
"""GT-correct scores of a call set against a truth, both split and normalised
by `bcftools norm -m -any -f REF` first (bench/repeat.sh does that).

    score-str.py TRUTH.vcf CALLS.vcf

A record is a (POS, REF, ALT) with the number of ALT copies its genotype
holds (0 copies: not a variant). A call is GT-correct when the truth has the
same record with the same number of copies. Prints "calls truth correct
precision recall F1", precision over all calls, recall over the truth.
"""
import gzip
import sys


def load(path):
    out = {}
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as f:
        for line in f:
            if line.startswith("#"):
                continue
            c = line.rstrip("\n").split("\t")
            if len(c) < 10:
                continue
            gt = c[9].split(":")[0].replace("|", "/")
            copies = sum(1 for a in gt.split("/") if a == "1")
            if copies == 0:
                continue
            out[(c[0], int(c[1]), c[3], c[4])] = copies
    return out


def main():
    truth, calls = load(sys.argv[1]), load(sys.argv[2])
    correct = sum(1 for k, v in calls.items() if truth.get(k) == v)
    precision = correct / len(calls) if calls else 0.0
    recall = correct / len(truth) if truth else 0.0
    f1 = 2 * precision * recall / (precision + recall) if correct else 0.0
    print(f"{len(calls)} {len(truth)} {correct} {precision:.4f} {recall:.4f} {f1:.4f}")


if __name__ == "__main__":
    main()
