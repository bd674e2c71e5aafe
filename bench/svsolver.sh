#!/usr/bin/env bash
# SVSolver on seeded breakend sets of tests/tools/make_bndhap_fixture.py:
# 5,000, 20,000 and 50,000 breakends (4 in 5 of them junction sides, the rest
# decoys), at 1 and N threads (default 8): the wall time of the run, the
# speed-up of N threads over 1, the share of junction sides mated to their
# true mate, and the peak memory. Goals: 20,000 breakends in under 10 s at 8
# threads; 8 threads at least 5 times faster than 1.
#
#   bench/svsolver.sh WORKDIR [threads=8] [sizes="5000 20000 50000"]
#
# Environment: BUILD (build directory holding src/driver/driver).
set -euo pipefail
. "$(dirname "$0")/common.sh"
BENCH_NAME=svsolver
work=${1:?usage: svsolver.sh WORKDIR [threads] [sizes]}
threads=${2:-8}
sizes=${3:-5000 20000 50000}
build=${BUILD:-$(bench_first_build src/driver/driver "$BENCH_REPO/build-release" "$BENCH_REPO/build")}
driver=$build/src/driver/driver
[ -x "$driver" ] || bench_die "no driver; set BUILD"
mkdir -p "$work"
for n in $sizes; do
    d=$work/bnd$n
    if [ ! -s "$d/bnd.vcf.gz.tbi" ]; then
        # Two records per junction, one per decoy except pairs of two.
        python3 "$BENCH_REPO/tests/tools/make_bndhap_fixture.py" "$d" 11 $((n * 2 / 5)) $((n / 5 * 4 / 5)) >/dev/null
        (cd "$d" && samtools faidx ref.fa && bgzip -f bnd.vcf && tabix -f -p vcf bnd.vcf.gz)
    fi
    records=$(zcat "$d/bnd.vcf.gz" | grep -vc '^#')
    for t in 1 "$threads"; do
        start=$(bench_now)
        /usr/bin/time -f "%M" -o "$d/mem$t" "$driver" -t "$t" -r "$d/ref.fa" --algo SVSolver \
            --vcf "$d/bnd.vcf.gz" "$d/out$t.vcf.gz" 2>"$d/log$t"
        secs=$(bench_since "$start")
        eval "secs$t=$secs"
        ok=$(python3 - "$d/truth.tsv" "$d/out$t.vcf.gz" <<'PY'
import gzip, re, sys
truth = {}
for l in open(sys.argv[1]):
    f = l.rstrip("\n").split("\t")
    truth[f[0]] = f
mated = right = sides = 0
for l in gzip.open(sys.argv[2], "rt"):
    if l.startswith("#"):
        continue
    f = l.split("\t")
    t = truth[f[2]]
    m = re.search(r"[\[\]]([^:\[\]]+):(\d+)[\[\]]", f[4])
    sides += t[3] != "."
    if m:
        mated += 1
        right += (m.group(1), m.group(2)) == (t[3], t[4])
print("%d/%d sides right, %d mated" % (right, sides, mated))
PY
)
        echo "svsolver: $records breakends, $t threads: ${secs}s, peak $(( $(cat "$d/mem$t") / 1024 )) MB, $ok"
    done
    cmp -s <(zcat "$d/out1.vcf.gz" | grep -v '^##') <(zcat "$d/out$threads.vcf.gz" | grep -v '^##') ||
        echo "svsolver: $records breakends: 1 and $threads threads DIFFER"
    eval "secsN=\$secs$threads"
    echo "svsolver: $records breakends: speed-up $(bench_div "$secs1" "$secsN" 2)"
done
