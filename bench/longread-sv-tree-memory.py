#!/usr/bin/env python3
"""Runs a command and prints the peak, over its run, of the summed proportional set size (Pss) of
the command and every process it starts, in MB: the memory a multi-process program holds at once,
which the peak resident size of its largest process (/usr/bin/time) leaves out.

Usage: longread-sv-tree-memory.py LOG COMMAND [ARGS...]   (the command's output goes to LOG)
"""
import os
import subprocess
import sys
import time


def children():
    kids = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        kids.setdefault(ppid, []).append(int(name))
    return kids


def pss_kb(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def main():
    log, cmd = sys.argv[1], sys.argv[2:]
    with open(log, "w") as out:
        proc = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT)
        peak = 0
        while proc.poll() is None:
            kids = children()
            tree, todo = [], [proc.pid]
            while todo:
                pid = todo.pop()
                tree.append(pid)
                todo.extend(kids.get(pid, []))
            peak = max(peak, sum(pss_kb(pid) for pid in tree))
            time.sleep(0.02)
    if proc.returncode != 0:
        sys.exit("failed (%d): %s" % (proc.returncode, " ".join(cmd)))
    print(peak // 1024)


main()
