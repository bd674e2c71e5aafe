#!/usr/bin/env python3
"""Checks the include structure of src/: every area includes only areas below
it, never a header in another area's detail/ folder, and the algorithm
families under src/algo include each other without cycles.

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
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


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
    edges = {}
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
            with open(path, errors="replace") as f:
                text = f.read()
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
                    edges.setdefault(area, set()).add(target)
                elif tl >= lvl:
                    problems.append("%s: area %s includes %s of area %s above or beside it"
                                    % (rel, area, inc, target))
    # No cycles among the algorithm families.
    state = {}

    def visit(a, stack):
        state[a] = 1
        for b in sorted(edges.get(a, ())):
            if state.get(b) == 1:
                problems.append("include cycle among algorithm families: %s" % " -> ".join(stack + [a, b]))
            elif b not in state:
                visit(b, stack + [a])
        state[a] = 2

    for a in sorted(edges):
        if a not in state:
            visit(a, [])
    for p in problems:
        print(p)
    if problems:
        print("%d layout problem(s)" % len(problems))
        return 1
    print("layout: every include goes down the area order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
