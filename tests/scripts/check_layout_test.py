#!/usr/bin/env python3
"""Runs scripts/check-layout.py on small made-up trees: an include against
the family order, a getenv outside base/Env and an unplaced family each fail
naming the files; a tree that keeps the order passes."""
import os
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layout.py")


def tree(files):
    root = tempfile.mkdtemp()
    for rel, text in files.items():
        path = os.path.join(root, "src", rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    return root


def run(files):
    p = subprocess.run([sys.executable, SCRIPT, tree(files)], capture_output=True, text=True)
    return p.returncode, p.stdout


CASES = [
    # (name, files, expected exit, texts the output must hold)
    ("order kept", {"algo/annotator/A.h": "", "algo/vcall/C.cpp": '#include "algo/annotator/A.h"\n'}, 0, []),
    ("include against the order",
     {"algo/vcall/C.h": "", "algo/annotator/A.cpp": '#include "algo/vcall/C.h"\n'}, 1,
     ["algo/annotator/A.cpp", "algo/vcall/C.h"]),
    ("family without a place", {"algo/nowhere/N.cpp": ""}, 1, ["algo/nowhere/N.cpp", "nowhere"]),
    ("getenv outside base/Env", {"base/Env.cpp": "getenv(\"A\");\n", "algo/vcall/H.cpp": "\n  getenv(\"B\");\n"},
     1, ["algo/vcall/H.cpp:2", "getenv"]),
    ("getenv in base/Env only", {"base/Env.cpp": "const char* v = getenv(\"A\");\n"}, 0, []),
]


def main():
    failed = 0
    for name, files, want_rc, texts in CASES:
        rc, out = run(files)
        ok = rc == want_rc and all(t in out for t in texts)
        if not ok:
            failed += 1
            print("FAIL %s: exit %d, output:\n%s" % (name, rc, out))
        else:
            print("ok   %s" % name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
