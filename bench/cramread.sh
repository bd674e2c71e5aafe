#!/usr/bin/env bash
# Decoding speed of the CRAM reader. The bench BAM is converted by samtools
# to CRAM (3.0 with its default codecs, and 2.1), then for each version:
#
#   decode:     bamview -c -T ref.fa sample.cram (every record decoded whole)
#               beside `samtools view -u -o /dev/null` (a full decode) at one
#               thread and at all threads, best of RUNS taken in turns;
#               `samtools view -c` may skip fields and is shown for context
#               only.
#   ReadWriter: driver -t N -r ref.fa -i sample.cram --algo ReadWriter out.bam
#               beside `samtools view -@N -b` of the same CRAM and beside our
#               own run from sample.bam, at 1, 2 and all threads, one run
#               each, with peak memory.
#
# Ratios are ours divided by theirs (below 1.0: we are faster); "cram/bam" is
# the cost of reading CRAM over reading BAM in the same run.
#
#   bench/cramread.sh [DATA_DIR=/tmp/benchdata] [BUILD_DIR=build]
#
# Environment: RUNS (decode runs, default 3), VERSIONS (default "3.0 2.1"),
# LEVEL (BAM compression level of the ReadWriter runs, default 6). samtools
# gets REF_PATH and REF_CACHE pointing at an empty directory, so it reads the
# reference only from -T. Run by hand, never by CI.
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=cramread

data=${1:-/tmp/benchdata}
build=$(bench_in_repo "${2:-build}")
runs=${RUNS:-3}
versions=${VERSIONS:-3.0 2.1}
level=${LEVEL:-6}
bamview=$build/tests/tools/bamview
driver=$build/src/driver/driver

bench_data "$data"
bench_readable "$data/ref.fa"
bench_need samtools
[ -x "$bamview" ] || bench_die "$bamview is not built (ninja -C $build bamview)"
[ -x "$driver" ] || bench_die "$driver is not built (ninja -C $build driver)"
[ -x /usr/bin/time ] || bench_die "/usr/bin/time is missing (apt-get install time)"

bench_workdir cramread
work=$BENCH_WORK
mkdir -p "$work/tmp" "$work/refcache"
export REF_PATH=$work/refcache REF_CACHE=$work/refcache

# least A B: the smaller of two times; B when A is empty.
least() {
  if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" = 1 ]; then echo "$2"; else echo "$1"; fi
}

records=$(samtools view -c "$data/sample.bam")
all=$(nproc)
echo "bench: $data/sample.bam, $records records, $(bench_size "$data/sample.bam"), decode runs: $runs, load: $(bench_load)"

for v in $versions; do
  cram=$work/sample-$v.cram
  samtools view -@ "$all" -C -T "$data/ref.fa" --output-fmt-option "version=$v" -o "$cram" "$data/sample.bam"
  # The driver opens every input with its index.
  samtools index -@ "$all" "$cram"
  echo
  echo "CRAM $v: $(bench_size "$cram"), load: $(bench_load)"
  printf '%-8s %10s %12s %12s %10s %10s\n' threads ours_s view-u_s view-c_s ours/-u ours/-c
  for n in $(printf '%s\n' 1 "$all" | awk '!seen[$0]++'); do
    # The three take turns, run by run, so that a change of the machine's
    # load falls on all of them alike; each keeps its best time.
    o="" u="" c=""
    for ((r = 0; r < runs; r++)); do
      bench_best 1 "$bamview" -c -@ "$n" -T "$data/ref.fa" "$cram"
      o=$(least "$o" "$BEST_RAW")
      oc=$LAST_OUT
      bench_best 1 samtools view -@ "$n" -u -T "$data/ref.fa" -o /dev/null "$cram"
      u=$(least "$u" "$BEST_RAW")
      bench_best 1 samtools view -@ "$n" -c -T "$data/ref.fa" "$cram"
      c=$(least "$c" "$BEST_RAW")
      cc=$LAST_OUT
    done
    o=$(printf "%.3f" "$o") u=$(printf "%.3f" "$u") c=$(printf "%.3f" "$c")
    [ "$oc" = "$cc" ] || bench_die "record counts differ: ours $oc, samtools $cc"
    [ "$oc" = "$records" ] || bench_die "decoded $oc of $records records"
    printf '%-8s %10s %12s %12s %10.2f %10.2f\n' "$n" "$o" "$u" "$c" "$(bench_div "$o" "$u")" "$(bench_div "$o" "$c")"
  done

  echo "ReadWriter from CRAM $v, BAM level $level, load: $(bench_load)"
  printf '%-8s %10s %10s %10s %10s %10s %10s %10s %10s\n' \
    threads cram_s view-b_s bam_s ours/view cram/bam cram_MB view_MB bam_MB
  for n in $(printf '%s\n' 1 2 "$all" | awk '!seen[$0]++'); do
    read -r cs ck < <(bench_measure "$driver" -t "$n" -r "$data/ref.fa" -i "$cram" \
      --temp_dir "$work/tmp" --algo ReadWriter --bam_compression "$level" "$work/cram.bam")
    read -r vs vk < <(bench_measure samtools view -@ "$n" -O "bam,level=$level" -T "$data/ref.fa" \
      -o "$work/view.bam" "$cram")
    read -r bs bk < <(bench_measure "$driver" -t "$n" -r "$data/ref.fa" -i "$data/sample.bam" \
      --temp_dir "$work/tmp" --algo ReadWriter --bam_compression "$level" "$work/bam.bam")
    for f in cram view bam; do bench_count_is "$work/$f.bam" "$records" "$f wrote"; done
    awk -v n="$n" -v c="$cs" -v v="$vs" -v b="$bs" -v ck="$ck" -v vk="$vk" -v bk="$bk" \
      'BEGIN { printf "%-8s %10.2f %10.2f %10.2f %10.2f %10.2f %10.0f %10.0f %10.0f\n",
               n, c, v, b, (v > 0 ? c / v : 0), (b > 0 ? c / b : 0), ck / 1024, vk / 1024, bk / 1024 }'
    rm -f "$work"/*.bam "$work"/*.bai
  done
  rm -f "$cram" "$cram.crai"
done
echo
echo "bench: samtools -@N adds N threads to its main thread; ours uses N threads in all."
