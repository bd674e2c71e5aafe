#!/usr/bin/env bash
# Loading of gradient-boosted model texts: DNAModelApply of a VCF without
# records, so that the run is the reading and checking of the bundle's two
# booster texts (once at set-up, once by the engine), ours against another
# driver (an earlier release) on the same bundle. The runs alternate between
# the two drivers; prints the best wall time and the best processor time
# (user and system; steadier on a busy machine) of each, ours divided by
# theirs, and the model texts' sizes.
#
#   bench/model-load.sh OTHER_DRIVER [RUNS=15] [TREES=400] [LEAVES=255]
#
# The bundle is trained here by our driver from the example's calls
# (examples/sample.bam, labelled against the example truth), TREES rounds
# of 4 trees for each model with up to LEAVES leaves, without early stop.
#
# Environment: BUILD (build directory holding src/driver/driver).
set -euo pipefail
# The tree library's OpenMP threads spin while they wait; both drivers wait
# passively.
export OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive}
# shellcheck shell=bash source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=model-load

other=${1:?usage: model-load.sh OTHER_DRIVER [RUNS] [TREES] [LEAVES]}
runs=${2:-15} trees=${3:-400} leaves=${4:-255}
build="${BUILD:-$(bench_first_build src/driver/driver "$BENCH_REPO/build")}"
driver=$build/src/driver/driver
[ -x "$driver" ] || bench_die "driver not built: $driver"
[ -x "$other" ] || bench_die "not a program: $other"
for t in bgzip tabix /usr/bin/python3; do bench_need "$t"; done
ref=$BENCH_REPO/examples/ref.fa
bench_workdir model-load
cd "$BENCH_WORK"

"$driver" -t 4 -r "$ref" -i "$BENCH_REPO/examples/sample.bam" --algo Haplotyper calls.vcf.gz 2>/dev/null
zcat calls.vcf.gz >calls.vcf
/usr/bin/python3 "$BENCH_REPO/tests/data/vmodel/label-calls.py" calls.vcf \
  "$BENCH_REPO/tests/data/haplotyper/example.truth.vcf" lab.vcf t2.vcf
for f in lab.vcf t2.vcf; do bgzip -f "$f" && tabix -f "$f.gz"; done
echo '{"model_ID":"","algo_name":"Morvelan","algo_param":{}}' >param.json
"$driver" --algo DNAModelTrain --param param.json stencil.bundle 2>/dev/null
printf '{"num_trees": %s, "early_stopping_round": %s, "learning_rate": 0.2, "num_leaves": %s}\n' \
  "$trees" "$trees" "$leaves" >hp.json
"$driver" -t 4 -r "$ref" --algo DNAModelTrain --model stencil.bundle --hyper_param hp.json \
  --vcf lab.vcf.gz --truth t2.vcf.gz model.bundle 2>/dev/null
zcat lab.vcf.gz | grep '^#' | bgzip >empty.vcf.gz
tabix -f empty.vcf.gz

apply() { # DRIVER: prints "wall cpu" seconds of one run
  /usr/bin/time -f "%e %U %S" -o time.txt "$1" -t 1 -r "$ref" --algo DNAModelApply -m model.bundle \
    -v empty.vcf.gz out.vcf 2>/dev/null || bench_die "DNAModelApply failed with $1"
  awk '{ print $1, $2 + $3 }' time.txt
}
min() { # A B: the smaller, B when A is empty
  if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi
}
wall_ours="" cpu_ours="" wall_other="" cpu_other=""
for ((i = 0; i < runs; i++)); do
  read -r w c < <(apply "$driver")
  wall_ours=$(min "$wall_ours" "$w") cpu_ours=$(min "$cpu_ours" "$c")
  read -r w c < <(apply "$other")
  wall_other=$(min "$wall_other" "$w") cpu_other=$(min "$cpu_other" "$c")
done
sizes=$(/usr/bin/python3 - <<'PY'
import base64, json, struct, zlib
lines = [l for l in open("model.bundle", "rb").read().split(b"\n") if not l.startswith(b"#")]
block = base64.b64decode(b"".join(lines))
doc = json.loads(zlib.decompress(block[10:]).rstrip(b"\0"))
print(" ".join("%s %d bytes, %s trees" % (k, len(doc[k]), doc[k].split('"num_trees":"')[1].split('"')[0])
               for k in ("SNP_model", "INDEL_model")))
PY
)
printf 'model texts: %s\n' "$sizes"
printf 'load (best of %d): wall ours %.2f s, other %.2f s, ratio %s; cpu ours %.2f s, other %.2f s, ratio %s\n' \
  "$runs" "$wall_ours" "$wall_other" "$(bench_div "$wall_ours" "$wall_other" 3)" "$cpu_ours" "$cpu_other" \
  "$(bench_div "$cpu_ours" "$cpu_other" 3)"
printf 'load averages: %s\n' "$(bench_load)"
