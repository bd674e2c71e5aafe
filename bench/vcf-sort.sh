#!/usr/bin/env bash
# Sorting VCF records on disk. A generated VCF of 4 M records over 25 contigs
# with 2 samples, its body shuffled; then times
#   ours:  vcfsort -t N ref.fai out.vcf.gz in.vcf     (vcfSortMerge: .vcf.gz + .tbi)
#   peer:  bcftools sort -Oz -m <our peak> + tabix -p vcf
# at 1 and all threads (bcftools sort has no threads), and prints wall
# times, peak memory and the ratio ours/peer (below 1: we are faster).
#
# Usage: bench/vcf-sort.sh [BUILD_DIR=build] [RECORDS=4000000]
# Run by hand, never by CI.
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=vcf-sort

build=$(bench_in_repo "${1:-build}")
records=${2:-4000000}
tool=$build/tests/tools/vcfsort
bench_need bcftools
bench_need tabix
[ -x "$tool" ] || bench_die "$tool is not built (ninja -C $build vcfsort)"
[ -x /usr/bin/time ] || bench_die "/usr/bin/time is missing (apt-get install time)"
bench_workdir vcf-sort
work=$BENCH_WORK

/usr/bin/python3 - "$work" "$records" <<'PY'
import random, sys
work, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(1)
contigs = [("chr%d" % i, 250000000 - i * 5000000) for i in range(1, 26)]
with open(work + "/ref.fa.fai", "w") as f:
    for c, l in contigs: f.write("%s\t%d\t0\t60\t61\n" % (c, l))
lines = []
for i in range(n):
    c, l = contigs[rng.randrange(25)]
    p = rng.randrange(1, l)
    info = "DP=%d" % rng.randrange(1, 90)
    if rng.random() < 0.02: info += ";END=%d" % (p + rng.randrange(1, 2000))
    lines.append("%s\t%d\t.\t%s\t%s\t%d\tPASS\t%s\tGT:DP\t0/1:%d\t1/1:%d\n"
                 % (c, p, rng.choice("ACGT"), rng.choice("ACGT"), rng.randrange(10, 99), info,
                    rng.randrange(1, 50), rng.randrange(1, 50)))
rng.shuffle(lines)
with open(work + "/in.vcf", "w") as f:
    f.write("##fileformat=VCFv4.2\n")
    for c, l in contigs: f.write("##contig=<ID=%s,length=%d>\n" % (c, l))
    f.write('##INFO=<ID=DP,Number=1,Type=Integer,Description="Depth">\n')
    f.write('##INFO=<ID=END,Number=1,Type=Integer,Description="End">\n')
    f.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
    f.write('##FORMAT=<ID=DP,Number=1,Type=Integer,Description="Depth">\n')
    f.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\n")
    f.writelines(lines)
PY
echo "bench: $records records, $(bench_size "$work/in.vcf")"

printf '%-8s %10s %10s %12s %10s %10s\n' threads ours_s peer_s ours/peer ours_MB peer_MB
for n in $(printf '%s\n' 1 "$(nproc)" | awk '!seen[$0]++'); do
  read -r ours_s ours_kb < <(bench_measure "$tool" -t "$n" --tmp "$work" "$work/ref.fa.fai" "$work/ours.vcf.gz" "$work/in.vcf")
  mem=$((ours_kb / 1024))
  [ "$mem" -ge 16 ] || mem=16
  read -r peer_s peer_kb < <(bench_measure bash -c "bcftools sort -m ${mem}M -T '$work/bcftmp' -Oz -o '$work/peer.vcf.gz' '$work/in.vcf' 2>/dev/null && tabix -f -p vcf '$work/peer.vcf.gz'")
  awk -v n="$n" -v o="$ours_s" -v p="$peer_s" -v ok="$ours_kb" -v pk="$peer_kb" \
    'BEGIN { printf "%-8s %10.2f %10.2f %12.2f %10.0f %10.0f\n", n, o, p, (p > 0 ? o / p : 0), ok / 1024, pk / 1024 }'
  rm -f "$work"/ours.vcf.gz* "$work"/peer.vcf.gz*
done
