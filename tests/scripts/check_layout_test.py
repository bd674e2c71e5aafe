#!/usr/bin/env python3
"""Runs scripts/check-layout.py on small made-up trees: an include along no
declared family link, a cycle of links, a link no include uses, an unreadable
or missing family CMakeLists.txt, a family graph in CONTRIBUTING.md that
differs from the CMake files, an include upward, a private header, a
getenv outside base/Env and a base that includes a caller standing on it
each fail naming the files; trees that keep the rules
pass."""
import os
import shutil
import subprocess
import sys
import tempfile

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layout.py")


def tree(files):
    root = tempfile.mkdtemp()
    for rel, text in files.items():
        path = os.path.join(root, rel[1:]) if rel.startswith("/") else os.path.join(root, "src", rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    return root


def run(files):
    root = tree(files)
    try:
        p = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
    finally:
        shutil.rmtree(root)
    return p.returncode, p.stdout


def family(name, *links, extra=""):
    """A family's CMakeLists.txt declaring `links` to other families."""
    words = " ".join("algo_" + l for l in links)
    return {"algo/%s/CMakeLists.txt" % name:
            "quiravel_library(algo_%s ${CMAKE_CURRENT_SOURCE_DIR})\n"
            "target_link_libraries(algo_%s PUBLIC %s algo readdata base)\n%s" % (name, name, words, extra)}


def merged(*parts):
    out = {}
    for p in parts:
        out.update(p)
    return out


VCALL_ON_ANNOTATOR = merged(family("annotator"), family("vcall", "annotator"),
                            {"algo/annotator/A.h": "", "algo/vcall/C.cpp": '#include "algo/annotator/A.h"\n'})
GRAPH = ("# Contributing\n\n### Family links\n\n| family | includes |\n|---|---|\n"
         "| `annotator` | none |\n| `vcall` | %s |\n\n## Style\n\n| `vcall` | `other` |\n")

CASES = [
    # (name, files, expected exit, texts the output must hold); paths under
    # src/ unless they begin with "/".
    ("include along a declared link", VCALL_ON_ANNOTATOR, 0, []),
    ("include along no declared link",
     merged(family("annotator"), family("vcall"),
            {"algo/annotator/A.h": "", "algo/vcall/C.cpp": '#include "algo/annotator/A.h"\n'}), 1,
     ["src/algo/vcall/C.cpp", "algo/annotator/A.h", "src/algo/vcall/CMakeLists.txt",
      "algo_vcall -> algo_annotator"]),
    ("cycle of declared links",
     merged(family("annotator", "vcall"), family("vcall", "annotator"),
            {"algo/annotator/A.cpp": '#include "algo/vcall/C.h"\n', "algo/vcall/C.h": '#include "algo/annotator/A.h"\n',
             "algo/annotator/A.h": ""}), 1,
     ["cycle: annotator -> vcall -> annotator"]),
    ("declared link no include uses", merged(family("annotator"), family("vcall", "annotator")), 1,
     ["src/algo/vcall/CMakeLists.txt", "algo_annotator", "no file of family vcall"]),
    ("links read through comments, keywords, quotes and line breaks",
     merged(family("annotator"), family("assembler"),
            {"algo/vcall/CMakeLists.txt":
             "quiravel_library(algo_vcall ${CMAKE_CURRENT_SOURCE_DIR}) # algo_vcall\n"
             "# target_link_libraries(algo_vcall PUBLIC algo_cnv)\n"
             "#[[ target_link_libraries(algo_vcall PUBLIC algo_cnv) ]]\n"
             "Target_Link_Libraries(algo_vcall\n  PUBLIC \"algo_annotator\" # algo_cnv\n"
             "  PRIVATE ${LAPACK_LIBRARIES} $<$<BOOL:ON>:algo_assembler>)\n",
             "algo/annotator/A.h": "", "algo/assembler/S.h": "",
             "algo/vcall/C.cpp": '#include "algo/annotator/A.h"\n#include "algo/assembler/S.h"\n'}), 0, []),
    ("family without a CMakeLists.txt", {"algo/nowhere/N.cpp": ""}, 1,
     ["src/algo/nowhere/CMakeLists.txt", "algo_nowhere"]),
    ("family CMakeLists.txt without its link declaration",
     {"algo/vcall/CMakeLists.txt": "add_library(vcall STATIC C.cpp)\n"}, 1,
     ["src/algo/vcall/CMakeLists.txt", "declares no library algo_vcall", "declares no link dependencies"]),
    ("link to a library that is no family", family("vcall", "nowhere"), 1,
     ["src/algo/vcall/CMakeLists.txt", "algo_nowhere"]),
    ("graph in CONTRIBUTING.md as declared", merged(VCALL_ON_ANNOTATOR, {"/CONTRIBUTING.md": GRAPH % "`annotator`"}),
     0, []),
    ("graph in CONTRIBUTING.md differs",
     merged(VCALL_ON_ANNOTATOR, {"/CONTRIBUTING.md": GRAPH % "none"}), 1,
     ["CONTRIBUTING.md", "leaves out vcall -> annotator"]),
    ("area includes an area above it", {"algo/X.h": "", "readdata/bam/B.cpp": '#include "algo/X.h"\n'}, 1,
     ["src/readdata/bam/B.cpp", "algo/X.h"]),
    ("private header of another area", {"readdata/bam/detail/P.h": "", "algo/X.cpp": '#include "readdata/bam/detail/P.h"\n'},
     1, ["src/algo/X.cpp", "private header"]),
    ("getenv outside base/Env",
     merged(family("vcall"), {"base/Env.cpp": "getenv(\"A\");\n", "algo/vcall/H.cpp": "\n  getenv(\"B\");\n"}),
     1, ["src/algo/vcall/H.cpp:2", "getenv"]),
    ("getenv in base/Env only", {"base/Env.cpp": "const char* v = getenv(\"A\");\n"}, 0, []),
    ("novo base includes a caller built on it",
     merged(family("onco"), {"algo/onco/Palvorn.h": '#include "algo/onco/NovoParam.h"\n',
                             "algo/onco/NovoParam.h": "",
                             "algo/onco/NovoEngine.cpp": '#include "algo/onco/Palvorn.h"\n'}), 1,
     ["src/algo/onco/NovoEngine.cpp", "algo/onco/Palvorn.h", "a caller built on it"]),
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
