#!/usr/bin/env bash
# The CI-sized tumor/normal set: bench/make-somatic-data.sh on a seeded
# random reference of KB kilobases (default 40), tumor 60x and normal 30x as
# the bench set, population sites denser (every 40-120 bases) so that the
# contamination estimate has enough sites. Needs no network.
#
#   tests/data/somatic/make-somatic-ci.sh OUTDIR [KB]
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 OUTDIR [KB]" >&2; exit 1; }
out=$1 kb=${2:-40}
repo=$(cd "$(dirname "$0")/../../.." && pwd)
mkdir -p "$out"
if [ ! -s "$out/ci-ref.fa" ]; then
  /usr/bin/python3 - "$out/ci-ref.fa" "$kb" <<'PY'
import random, sys
rng = random.Random(6161)
n = int(sys.argv[2]) * 1000
seq = ''.join(rng.choice('ACGT') for _ in range(n))
with open(sys.argv[1], 'w') as f:
    f.write('>chr1\n')
    for i in range(0, n, 60):
        f.write(seq[i:i + 60] + '\n')
PY
fi
SOMATIC_REF="$out/ci-ref.fa" SOMATIC_SNP_SPACING=${SOMATIC_SNP_SPACING:-40-120} THREADS=${THREADS:-2} exec "$repo/bench/make-somatic-data.sh" "$out" 0 60 30
