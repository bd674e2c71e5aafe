#!/usr/bin/env python3
"""A stand-in read mapper for the remapping tests.

Usage: fake_mapper.py SCRIPT REFERENCE < reads.fq > out.sam

Reads FASTQ on standard input and answers from SCRIPT, one line per entry:
  NAME<TAB>FLAG<TAB>RNAME<TAB>POS[<TAB>MAPQ]   a SAM line for read NAME; the
                                             lines of a read come out when
                                             the read arrives, in script order
  !exit N                                    after the output, exit with N
  !kill SIGNAL                               after the output, die by SIGNAL
  !raw TEXT                                  write TEXT as a line, first
  !stderr TEXT                               write TEXT to standard error
  !reverse                                   answer the reads in reverse order
  !refout PATH                               write the REFERENCE argument
                                             (exactly as received) to PATH
  !fastqout PATH                             copy the FASTQ input to PATH
Reads without a scripted line get an unmapped line (FLAG 4).
"""
import os
import signal
import sys

script, reference = sys.argv[1], sys.argv[-1]
entries, raws, opts = {}, [], {}
with open(script) as f:
    for line in f:
        line = line.rstrip("\n")
        if not line:
            continue
        if line.startswith("!"):
            key, _, value = line[1:].partition(" ")
            if key == "raw":
                raws.append(value)
            else:
                opts[key] = value
            continue
        fields = line.split("\t")
        entries.setdefault(fields[0], []).append(fields)

fastq = sys.stdin.read()
if "refout" in opts:
    with open(opts["refout"], "w") as f:
        f.write(reference)
if "fastqout" in opts:
    with open(opts["fastqout"], "w") as f:
        f.write(fastq)
if "stderr" in opts:
    sys.stderr.write(opts["stderr"] + "\n")
lines = fastq.split("\n")
reads = [(lines[i][1:], lines[i + 1]) for i in range(0, len(lines) - 3, 4)]
if "reverse" in opts:
    reads.reverse()
out = ["@HD\tVN:1.6\tSO:unsorted"] + raws
for name, seq in reads:
    for e in entries.get(name, []) or [[name, "4", "*", "0", "0"]]:
        mapq = e[4] if len(e) > 4 else "60"
        cigar = "%dM" % len(seq) if e[1] != "4" else "*"
        out.append("\t".join([name, e[1], e[2], e[3], mapq, cigar, "*", "0", "0", seq, seq]))
sys.stdout.write("\n".join(out) + "\n")
sys.stdout.flush()
if "kill" in opts:
    os.kill(os.getpid(), int(opts["kill"]))
sys.exit(int(opts.get("exit", "0")))
