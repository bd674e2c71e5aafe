#!/usr/bin/env bash
# The cost of the last CTest run, read from its log (Testing/Temporary/
# LastTest.log): test-seconds summed per suite, most costly first, and the
# slowest tests. With --line, one line only: the sum and the slowest five
# (`make test` ends with it).
# usage: scripts/test-cost.sh [--line] [--top N] [BUILD_DIR]
set -euo pipefail
line=0
top=10
build=build
while [ $# -gt 0 ]; do
    case "$1" in
        --line) line=1 ;;
        --top) top=$2; shift ;;
        -h|--help) sed -n '2,6p' "$0"; exit 0 ;;
        *) build=$1 ;;
    esac
    shift
done
log="$build/Testing/Temporary/LastTest.log"
if [ ! -f "$log" ]; then
    echo "test-cost: no CTest log at $log (run the tests first)" >&2
    exit 1
fi
awk -v line="$line" -v top="$top" '
    # "N/M Testing: NAME" opens a test; "Test time = S sec" closes it.
    /^[0-9]+\/[0-9]+ Testing: / { name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); sub(/  #.*$/, "", name); next }
    /^Test time = / && name != "" {
        s = $4 + 0; n++; total += s; cost[name] = s
        # The suite: a parameterised instance "Prefix/Suite.Case/param" counts
        # under Suite.
        suite = name; sub(/^[^.\/]*\//, "", suite); sub(/\..*$/, "", suite)
        bySuite[suite] += s; count[suite]++
        name = ""
    }
    function slowest(k, sep,   i, j, best, bestName, out, used) {
        out = ""
        for (i = 0; i < k; i++) {
            best = -1
            for (j in cost) if (!(j in used) && cost[j] > best) { best = cost[j]; bestName = j }
            if (best < 0) break
            used[bestName] = 1
            out = out (i ? sep : "") sprintf("%s %.1f s", bestName, best)
        }
        return out
    }
    END {
        if (n == 0) { print "test-cost: no test times in the log"; exit 1 }
        if (line) {
            printf "test budget: %.0f test-seconds over %d tests; slowest: %s\n", total, n, slowest(5, ", ")
            exit 0
        }
        printf "%-40s %7s %10s %6s\n", "suite", "tests", "seconds", "share"
        while (1) {
            best = -1
            for (s in bySuite) if (!(s in done) && bySuite[s] > best) { best = bySuite[s]; bs = s }
            if (best < 0) break
            done[bs] = 1
            printf "%-40s %7d %10.1f %5.1f%%\n", bs, count[bs], best, total ? 100 * best / total : 0
        }
        printf "%-40s %7d %10.1f\n\nslowest tests:\n", "total", n, total
        out = slowest(top, "\n")
        print out
    }' "$log"
