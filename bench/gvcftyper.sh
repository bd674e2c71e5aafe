#!/usr/bin/env bash
# GVCFtyper beside bcftools on the same samples' gVCFs (bench/make-joint-data.sh):
#
#   bench/gvcftyper.sh DATADIR [threads=8] [samples=all]
#
# A cohort of 200 on one shard (1 Mb) in a few minutes, gVCFs simulated
# without reads: JOINT_SIM=gvcf bench/make-joint-data.sh DATADIR 200 1000
#
# - ours: driver -t N -r ref.fa --algo GVCFtyper on the converted gVCFs;
# - the peer on the raw ones: bcftools merge -g ref.fa --threads N -Ou |
#   bcftools call -mv --threads N -Oz, then tabix;
# - for context: the peer as N region jobs joined by bcftools concat
#   --naive, ours with N shards (--traverse_param) and ours at 1 thread;
# - ours streamed (--io_threads 4 and 8; goals: below the peer, no slower
#   than the sharded path at 200 samples), and the streamed path at a few
#   --io_qdepth and --io_winsize values.
# Prints wall time and peak memory, both also per sample, and ours/peer
# (goal: below 1.0). Then the agreement of the two call sets (sites with
# QUAL >= 50 in either, after bcftools norm -m -any: the share in both;
# sample genotypes agreeing at shared sites) and each one's genotype
# concordance with truth.vcf.gz (SNPs and indels apart), with the first
# twenty disagreements.
#
# Environment: BUILD (build directory holding src/driver/driver).
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=gvcftyper
[ $# -ge 1 ] || bench_die "usage: $0 DATADIR [threads] [samples]"
data=$(cd "$1" && pwd)
threads=${2:-8}
for t in bcftools tabix python3 /usr/bin/time; do bench_need "$t"; done
build=${BUILD:-$(bench_first_build src/driver/driver "$BENCH_REPO"/build "$BENCH_REPO"/build-*)}
driver=$build/src/driver/driver
[ -x "$driver" ] || bench_die "no driver under $build"
bench_workdir gvcftyper
w=$BENCH_WORK
ref=$data/ref.fa
len0=$(cut -f2 "$ref.fai" | head -1)
mapfile -t samples < <(bcftools query -l "$data/truth.vcf.gz" | head -n "${3:-100000}")
n=${#samples[@]}
ours_in=() raw_in=()
for s in "${samples[@]}"; do
  ours_in+=("$data/$s.g.vcf.gz")
  raw_in+=("$data/raw.$s.g.vcf.gz")
done

# timed NAME COMMAND...: wall seconds and peak KB of the command tree's
# largest process into NAME_T and NAME_M.
timed() {
  local name=$1
  shift
  /usr/bin/time -f "%e %M" -o "$w/$name.time" bash -c "$*" >/dev/null 2>"$w/$name.err" ||
    bench_die "$name failed: $(tail -3 "$w/$name.err")"
  read -r t m <"$w/$name.time"
  eval "${name}_T=$t ${name}_M=$m"
}

timed ours "$driver -t $threads -r $ref --algo GVCFtyper $w/ours.vcf.gz ${ours_in[*]}"
# One shard per Mb: on a 1 Mb slice that is a single shard; the same with
# as many shards as threads shows the thread scaling.
timed ours_shards "$driver -t $threads --traverse_param $(((len0 + threads - 1) / threads))/1000 -r $ref --algo GVCFtyper $w/ours_s.vcf.gz ${ours_in[*]}"
timed ours1 "$driver -t 1 -r $ref --algo GVCFtyper $w/ours1.vcf.gz ${ours_in[*]}"
# The streamed path: each input read once on 4 or 8 reader threads.
for io in 4 8; do
  timed "ours_io$io" "$driver -t $threads -r $ref --algo GVCFtyper --io_threads $io $w/ours_io$io.vcf.gz ${ours_in[*]}"
done
# A few queue depths and window sizes of the streamed path beside its
# defaults (queue depth = threads, window 1000000).
tunes=("--io_qdepth 1" "--io_qdepth $((threads * 4))" "--io_winsize 10000" "--io_winsize 100000")
for k in "${!tunes[@]}"; do
  timed "tune$k" "$driver -t $threads -r $ref --algo GVCFtyper --io_threads 4 ${tunes[$k]} $w/tune$k.vcf.gz ${ours_in[*]}"
done
timed peer "bcftools merge -g $ref --threads $threads -Ou ${raw_in[*]} |
  bcftools call -mv --threads $threads -Oz -o $w/peer.vcf.gz && tabix -p vcf $w/peer.vcf.gz"
len=$(cut -f2 "$ref.fai" | head -1)
contig=$(cut -f1 "$ref.fai" | head -1)
step=$(((len + threads - 1) / threads))
jobs=""
for ((k = 0; k < threads; k++)); do
  a=$((k * step + 1)) b=$(((k + 1) * step))
  jobs+="(bcftools merge -g $ref -r $contig:$a-$b -Ou ${raw_in[*]} | bcftools call -mv -Ob -o $w/r$k.bcf) & "
done
timed regions "$jobs wait; bcftools concat --naive -Ob -o $w/regions.bcf $w/r*.bcf"

per() { bench_div "$1" "$n" 4; }
printf "%-28s %9s %9s %11s %12s\n" "run ($n samples)" "wall s" "peak MB" "s/sample" "MB/sample"
for r in ours peer regions ours_shards ours1 ours_io4 ours_io8; do
  t=${r}_T m=${r}_M
  printf "%-28s %9s %9s %11s %12s\n" "$r" "${!t}" "$((${!m} / 1024))" "$(per "${!t}")" "$(per $((${!m} / 1024)))"
done
if cmp -s <(bcftools view -H "$w/ours.vcf.gz") <(bcftools view -H "$w/ours_s.vcf.gz") &&
  cmp -s <(bcftools view -H "$w/ours.vcf.gz") <(bcftools view -H "$w/ours1.vcf.gz"); then
  echo "ours: identical records at 1 and $threads threads and with $threads shards"
else
  echo "ours: RECORDS DIFFER between thread counts or shard sizes"
fi
echo "ours/peer wall: $(bench_div "$ours_T" "$peer_T" 3)  memory: $(bench_div "$ours_M" "$peer_M" 3)"
for io in 4 8; do
  t=ours_io${io}_T m=ours_io${io}_M
  echo "streamed io$io/peer wall: $(bench_div "${!t}" "$peer_T" 3)  memory: $(bench_div "${!m}" "$peer_M" 3)" \
    " streamed/sharded wall: $(bench_div "${!t}" "$ours_T" 3)"
  if cmp -s <(bcftools view -H "$w/ours.vcf.gz") <(bcftools view -H "$w/ours_io$io.vcf.gz"); then
    echo "streamed io$io: records identical to the sharded path"
  else
    echo "streamed io$io: RECORDS DIFFER from the sharded path"
  fi
done
for k in "${!tunes[@]}"; do
  t=tune${k}_T m=tune${k}_M
  printf "streamed io4 %-22s %9s s %9s MB\n" "${tunes[$k]}" "${!t}" "$((${!m} / 1024))"
done

# ---- agreement -----------------------------------------------------------
for f in ours peer; do
  bcftools norm -m -any -f "$ref" "$w/$f.vcf.gz" -Oz -o "$w/$f.norm.vcf.gz" 2>/dev/null
done
bcftools view -s "$(IFS=,; echo "${samples[*]}")" -c 1 "$data/truth.vcf.gz" -Ou |
  bcftools norm -m -any -f "$ref" -Oz -o "$w/truth.norm.vcf.gz" 2>/dev/null
python3 - "$w/ours.norm.vcf.gz" "$w/peer.norm.vcf.gz" "$w/truth.norm.vcf.gz" <<'EOF'
import gzip, sys
def load(path):
    recs = {}
    samples = []
    for line in gzip.open(path, "rt"):
        if line.startswith("##"):
            continue
        f = line.rstrip("\n").split("\t")
        if line.startswith("#"):
            samples = f[9:]
            continue
        if f[4] == "*":
            continue
        q = float(f[5]) if f[5] != "." else 0.0
        keys = f[8].split(":")
        gts = {}
        for s, v in zip(samples, f[9:]):
            gt = v.split(":")[keys.index("GT")] if "GT" in keys else "."
            a = gt.replace("|", "/").split("/")
            gts[s] = tuple(sorted(a))
        recs[(f[0], int(f[1]), f[3], f[4])] = (q, gts)
    return recs
ours, peer, truth = (load(p) for p in sys.argv[1:4])
strong = {k for k in set(ours) | set(peer) if max(ours.get(k, (0,))[0], peer.get(k, (0,))[0]) >= 50}
both = [k for k in strong if k in ours and k in peer]
print("sites with QUAL >= 50 in either: %d, in both: %d (%.2f%%)" % (len(strong), len(both), 100.0 * len(both) / max(1, len(strong))))
agree = total = 0
diffs = []
for k in sorted(both):
    for s, g in ours[k][1].items():
        total += 1
        if peer[k][1].get(s) == g:
            agree += 1
        elif len(diffs) < 20:
            diffs.append("%s:%d %s>%s %s ours %s peer %s" % (k[0], k[1], k[2], k[3], s, "/".join(g), "/".join(peer[k][1].get(s, ()))))
print("genotypes agreeing at shared sites: %d of %d (%.2f%%)" % (agree, total, 100.0 * agree / max(1, total)))
for k in sorted(strong - set(both))[:20]:
    print("  only %s: %s:%d %s>%s" % ("ours" if k in ours else "peer", k[0], k[1], k[2], k[3]))
for d in diffs:
    print("  gt " + d)
def nonref(g):
    return any(a not in ("0", ".") for a in g)
for name, calls in (("ours", ours), ("peer", peer)):
    for kind in ("snp", "indel"):
        ok = n = 0
        for k in set(calls) | set(truth):
            if (len(k[2]) == 1 and len(k[3]) == 1) != (kind == "snp"):
                continue
            for s, tg in (truth.get(k, (0, {}))[1] or {}).items() if k in truth else ((s, ("0", "0")) for s in calls[k][1]):
                cg = calls[k][1].get(s, ("0", "0")) if k in calls else ("0", "0")
                if not (nonref(tg) or nonref(cg)):
                    continue
                n += 1
                ok += tuple(sorted(cg)) == tuple(sorted(tg))
        print("%s %s genotype concordance with truth: %d of %d (%.2f%%)" % (name, kind, ok, n, 100.0 * ok / max(1, n)))
EOF
