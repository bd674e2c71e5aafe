#!/usr/bin/env python3
"""Checks the include structure of src/: every area includes only areas below
it, never a header in another area's detail/ folder, and an algorithm family
under src/algo includes another family only along a link its CMakeLists.txt
declares; the declared family links form no cycle, and the family graph that
CONTRIBUTING.md shows is the declared one. A base that several callers of a
family stand on (the novo engine) includes none of them. The environment is
read (getenv) only in base/Env.

The family links are read from each src/algo/<family>/CMakeLists.txt (the
`algo_<other>` names in the target_link_libraries of `algo_<family>`), so the
check runs on a bare checkout, before any configure, and its messages name the
file to edit.

Usage: check-layout.py [REPO_ROOT]. Prints each violation and exits 1 if
there is any."""
import os
import re
import sys

# An area may include areas of a strictly lower level (and itself). Areas not
# listed are algorithm families under src/algo/<family>, which sit above the
# algorithm framework and below the driver; between families, the declared
# links decide.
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
FAMILY_LIBRARY = "algo_"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
# The environment is read only through base/Env.
GETENV = re.compile(r'\b(?:secure_)?getenv\s*\(')
ENV_HOME = ("base/Env.cpp", "base/Env.h")
# The section of CONTRIBUTING.md that shows the family graph, and one row of
# its table: | `family` | `other`, `other` | (or "none").
GRAPH_HEADING = "### Family links"
GRAPH_ROW = re.compile(r'^\|\s*`([^`]+)`\s*\|([^|]*)\|\s*$')
# Within a family, a base that several callers stand on never includes one of
# them: (files of the base, by name prefix under src/, headers it must not
# include).
BASES = [
    (("algo/onco/NovoEngine", "algo/onco/NovoSetup", "algo/onco/NovoParam", "algo/onco/NovoCaller",
      "algo/onco/AnnotationContextTNnovo"),
     ("algo/onco/Palvorn.h", "algo/onco/VOradudivera.h")),
]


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


# --- CMake ------------------------------------------------------------------

BRACKET = re.compile(r'\[(=*)\[.*?\]\1\]', re.S)
BRACKET_COMMENT = re.compile(r'#\[(=*)\[.*?\]\1\]', re.S)
COMMAND = re.compile(r'([A-Za-z_][A-Za-z0-9_]*)\s*\(')


def skip_comment(text, i, keep_newline):
    """Index just past the comment that starts at text[i] ("#")."""
    m = BRACKET_COMMENT.match(text, i)
    if m:
        return m.end()
    j = text.find("\n", i)
    if j < 0:
        return len(text)
    return j if keep_newline else j + 1


def cmake_commands(text):
    """The commands of a CMake file as (name in lower case, [arguments]).
    Comments (line and bracket), quoting, bracket arguments, nested
    parentheses and commands spread over several lines are understood."""
    commands = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == "#":
            i = skip_comment(text, i, False)
            continue
        m = COMMAND.match(text, i)
        if not m:
            i += 1
            continue
        name = m.group(1).lower()
        i = m.end()
        args, depth, word = [], 0, ""
        while i < n:
            c = text[i]
            if c == '"':
                j = i + 1
                while j < n and text[j] != '"':
                    j += 2 if text[j] == "\\" else 1
                word += text[i + 1:j]
                i = j + 1
                continue
            if c == "[":
                b = BRACKET.match(text, i)
                if b:
                    word += b.group(0)
                    i = b.end()
                    continue
            if c == "#":
                i = skip_comment(text, i, True)
                continue
            if c == "(":
                depth += 1
            elif c == ")":
                if depth == 0:
                    i += 1
                    break
                depth -= 1
            if c.isspace():
                if word:
                    args.append(word)
                word = ""
            else:
                word += c
            i += 1
        if word:
            args.append(word)
        commands.append((name, args))
    return commands


def family_links(src, families):
    """Each family's declared links to other families, read from its
    CMakeLists.txt, and the problems met reading them."""
    links, problems = {}, []
    for fam in sorted(families):
        cml = "src/algo/%s/CMakeLists.txt" % fam
        path = os.path.join(src, "algo", fam, "CMakeLists.txt")
        target = FAMILY_LIBRARY + fam
        links[fam] = set()
        if not os.path.exists(path):
            problems.append("%s: missing; a family declares its library (%s) and its links there" % (cml, target))
            continue
        with open(path, errors="replace") as f:
            commands = cmake_commands(f.read())
        if not any(name == "quiravel_library" and args[:1] == [target] for name, args in commands):
            problems.append("%s: declares no library %s (quiravel_library(%s ...))" % (cml, target, target))
        declared = False
        for name, args in commands:
            if name != "target_link_libraries" or args[:1] != [target]:
                continue
            declared = True
            for arg in args[1:]:
                # `algo_x` as a word or inside a generator expression, not as
                # part of a variable's name.
                for m in re.finditer(r'(?<![\w{])' + FAMILY_LIBRARY + r'(\w+)', arg):
                    other = m.group(1)
                    if other not in families:
                        problems.append("%s: links %s%s, which is no family library" % (cml, FAMILY_LIBRARY, other))
                    else:
                        links[fam].add(other)
        if not declared:
            problems.append("%s: declares no link dependencies of %s (target_link_libraries(%s ...))"
                            % (cml, target, target))
    return links, problems


def cycles(links):
    """The cycles among the declared links, each as a list of families that
    starts and ends with the same one, each cycle reported once."""
    found, state, stack = [], {}, []

    def visit(fam):
        state[fam] = 1
        stack.append(fam)
        for other in sorted(links.get(fam, ())):
            if state.get(other) == 1:
                found.append(stack[stack.index(other):] + [other])
            elif other not in state:
                visit(other)
        stack.pop()
        state[fam] = 2

    for fam in sorted(links):
        if fam not in state:
            visit(fam)
    return found


def documented_graph(root):
    """The family graph CONTRIBUTING.md shows, as {family: set of families},
    or None when the tree has no CONTRIBUTING.md."""
    path = os.path.join(root, "CONTRIBUTING.md")
    if not os.path.exists(path):
        return None
    graph, inside = {}, False
    with open(path, errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("#"):
                inside = line.strip() == GRAPH_HEADING
                continue
            m = GRAPH_ROW.match(line) if inside else None
            if m:
                graph[m.group(1)] = set(re.findall(r'`([^`]+)`', m.group(2)))
    return graph


def compare_graph(documented, links):
    problems = []
    if not documented:
        return ["CONTRIBUTING.md: no family graph under \"%s\"" % GRAPH_HEADING]
    for fam in sorted(set(documented) | set(links)):
        if fam not in links:
            problems.append("CONTRIBUTING.md: the family graph shows %s, which is no family under src/algo" % fam)
        elif fam not in documented:
            problems.append("CONTRIBUTING.md: the family graph leaves out family %s" % fam)
        else:
            for other in sorted(documented[fam] - links[fam]):
                problems.append("CONTRIBUTING.md: the family graph shows %s -> %s, which src/algo/%s/CMakeLists.txt"
                                " does not declare" % (fam, other, fam))
            for other in sorted(links[fam] - documented[fam]):
                problems.append("CONTRIBUTING.md: the family graph leaves out %s -> %s, which "
                                "src/algo/%s/CMakeLists.txt declares" % (fam, other, fam))
    return problems


# --- includes ---------------------------------------------------------------


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    src = os.path.join(root, "src")
    algo = os.path.join(src, "algo")
    families = set()
    if os.path.isdir(algo):
        families = {d for d in os.listdir(algo) if os.path.isdir(os.path.join(algo, d))}
    links, problems = family_links(src, families)
    for cycle in cycles(links):
        problems.append("family links form a cycle: %s (%s)" % (" -> ".join(cycle), ", ".join(
            "src/algo/%s/CMakeLists.txt" % fam for fam in cycle[:-1])))
    documented = documented_graph(root)
    if documented is not None:
        problems += compare_graph(documented, links)

    used = {fam: set() for fam in families}  # the links some include goes along
    for dirpath, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".hpp", ".cpp", ".cc", ".c")):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, src)
            shown = "src/" + rel
            area = area_of(rel)
            lvl = level_of(area)
            if lvl is None:
                problems.append("%s: area %s has no place in the layout" % (shown, area))
                continue
            with open(path, errors="replace") as f:
                text = f.read()
            if rel not in ENV_HOME:
                for m in GETENV.finditer(text):
                    line = text.count("\n", 0, m.start()) + 1
                    problems.append("%s:%d: reads the environment with getenv; use base/Env.h" % (shown, line))
            for prefixes, callers in BASES:
                if rel.startswith(prefixes):
                    for inc in INCLUDE.findall(text):
                        if inc in callers:
                            problems.append("%s: includes %s, a caller built on it; the base keeps its own types"
                                            % (shown, inc))
            for inc in INCLUDE.findall(text):
                if not os.path.exists(os.path.join(src, inc)):
                    continue  # a system or sibling header
                target = area_of(inc)
                if target == area:
                    continue
                if "/detail/" in "/" + inc:
                    problems.append("%s: includes %s, a private header of %s" % (shown, inc, target))
                tl = level_of(target)
                if tl is None:
                    continue
                if target.startswith("algo/") and area.startswith("algo/"):
                    fam, other = area[5:], target[5:]
                    if other in links.get(fam, ()):
                        used[fam].add(other)
                    else:
                        problems.append("%s: includes %s, of family %s, but src/algo/%s/CMakeLists.txt declares no "
                                        "link %s -> %s%s" % (shown, inc, other, fam, FAMILY_LIBRARY + fam,
                                                             FAMILY_LIBRARY, other))
                elif tl >= lvl:
                    problems.append("%s: area %s includes %s of area %s above or beside it"
                                    % (shown, area, inc, target))
    # The graph states real dependencies only: a link no include goes along
    # is dropped.
    for fam in sorted(links):
        for other in sorted(links[fam] - used[fam]):
            problems.append("src/algo/%s/CMakeLists.txt: declares a link to %s%s, but no file of family %s includes a "
                            "header of %s" % (fam, FAMILY_LIBRARY, other, fam, other))
    for p in problems:
        print(p)
    if problems:
        print("%d layout problem(s)" % len(problems))
        return 1
    print("layout: every include goes down the area order or along a declared family link")
    return 0


if __name__ == "__main__":
    sys.exit(main())
