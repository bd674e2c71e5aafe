#!/usr/bin/env python3
"""Checks the include structure of src/: every area includes only areas below
it, never a header in another area's detail/ folder, and an algorithm
family under src/algo includes only families below it in FAMILY_ORDER; the
environment is read (getenv) only in base/Env.

Usage: check-layout.py [REPO_ROOT]. Prints each violation and exits 1 if
there is any."""
import os
import re
import sys

# An area may include areas of a strictly lower level (and itself). Areas not
# listed are algorithm families under src/algo/<family>, which sit above the
# algorithm framework and below the driver.
LEVELS = {
    "base": 0,
    "external": 0,
    "readdata/io": 1,
    "readdata/remote": 2,
    "readdata/bam": 2,
    "readdata/genome": 3,
    "readdata/cram": 4,
    "readdata/reads": 5,
    "readdata/vcf": 6,
    "readdata/filter": 6,
    "algo": 7,
    "driver": 9,
}
FAMILY_LEVEL = 8
# The algorithm families, lowest first: a family includes only families before
# it. The callers build on the assembler and run the annotators; the somatic
# callers build on the germline callers. A new family takes its place here in
# the change that adds it.
FAMILY_ORDER = [
    "assembler",
    "annotator",
    "vmodel",
    "vcall",
    "VUdi",
    "onco",
    "cnv",
    "amplicon",
    "umi",
    "dedup",
    "metrics",
    "qcal",
    "phaser",
    "realign",
    "demo",
    "readrewrite",
    "vqsr",
    "sv",
    "tnmodel",
]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# The environment is read only through base/Env.
GETENV = re.compile(r'\b(?:secure_)?getenv\s*\(')
ENV_HOME = ("base/Env.cpp", "base/Env.h")


def area_of(rel):
    """Area of a path relative to src/ ("readdata/bam/X.h" -> "readdata/bam")."""
    parts = rel.split("/")
    if parts[0] in ("readdata", "algo") and len(parts) > 2:
        return parts[0] + "/" + parts[1]
    return parts[0]


def level_of(area):
    if area in LEVELS:
        return LEVELS[area]
    if area.startswith("algo/"):
        return FAMILY_LEVEL
    return None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    src = os.path.join(root, "src")
    problems = []
    rank = {f: i for i, f in enumerate(FAMILY_ORDER)}
    for dirpath, _, files in os.walk(src):
        for name in files:
            if not name.endswith((".h", ".hpp", ".cpp", ".cc", ".c")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, src)
            area = area_of(rel)
            lvl = level_of(area)
            if lvl is None:
                problems.append("%s: area %s has no place in the layout" % (rel, area))
                continue
            if area.startswith("algo/") and area[5:] not in rank:
                problems.append("%s: family %s has no place in FAMILY_ORDER of scripts/check-layout.py"
                                % (rel, area[5:]))
                continue
            with open(path, errors="replace") as f:
                text = f.read()
            if rel not in ENV_HOME:
                for m in GETENV.finditer(text):
                    line = text.count("\n", 0, m.start()) + 1
                    problems.append("%s:%d: reads the environment with getenv; use base/Env.h" % (rel, line))
            for inc in INCLUDE.findall(text):
                if not os.path.exists(os.path.join(src, inc)):
                    continue  # a system or sibling header
                target = area_of(inc)
                if target == area:
                    continue
                if "/detail/" in "/" + inc:
                    problems.append("%s: includes %s, a private header of %s" % (rel, inc, target))
                tl = level_of(target)
                if tl is None:
                    continue
                if target.startswith("algo/") and area.startswith("algo/"):
                    if rank.get(target[5:], len(rank)) >= rank[area[5:]]:
                        problems.append("%s: includes %s, of family %s, which is not below family %s"
                                        % (rel, inc, target[5:], area[5:]))
                elif tl >= lvl:
                    problems.append("%s: area %s includes %s of area %s above or beside it"
                                    % (rel, area, inc, target))
    for p in problems:
        print(p)
    if problems:
        print("%d layout problem(s)" % len(problems))
        return 1
    print("layout: every include goes down the area order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
