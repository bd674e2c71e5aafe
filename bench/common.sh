# shellcheck shell=bash
# Set-up and timing shared by the bench scripts. A script sources it first:
#
#   . "$(dirname "$0")/common.sh"
#
# and may set BENCH_NAME, the word its messages start with.
# shellcheck disable=SC2034  # BEST_T, BEST_RAW, LAST_OUT and BENCH_WORK are for the sourcing script

# The repository this file belongs to.
BENCH_REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Where a missing bench data set (ref.fa, sample.bam) is made from.
BENCH_DATA_MAKER=/work/shared/data/make-bench-data.sh

# bench_die MESSAGE: the message on standard error, then exit 1.
bench_die() {
  echo "${BENCH_NAME:+$BENCH_NAME: }$*" >&2
  exit 1
}

# bench_need COMMAND [MESSAGE]: stops unless COMMAND is on the PATH.
bench_need() {
  command -v "$1" >/dev/null || bench_die "${2:-$1 not installed}"
}

# bench_readable FILE: stops unless FILE can be read.
bench_readable() {
  [ -r "$1" ] || bench_die "cannot read $1"
}

# bench_first_build FILE DIR...: the first DIR that holds FILE (a path inside
# a build directory); nothing when none does.
bench_first_build() {
  local want=$1 d
  shift
  for d in "$@"; do
    if [ -e "$d/$want" ]; then
      echo "$d"
      return
    fi
  done
}

# bench_in_repo DIR: DIR, taken inside the repository unless absolute.
bench_in_repo() {
  case $1 in
    /*) echo "$1" ;;
    *) echo "$BENCH_REPO/$1" ;;
  esac
}

# bench_data DIR: makes the bench data set in DIR unless DIR/sample.bam is
# there already.
bench_data() {
  [ -s "$1/sample.bam" ] && return 0
  [ -x "$BENCH_DATA_MAKER" ] || bench_die "no $1/sample.bam and no $BENCH_DATA_MAKER to build it"
  bash "$BENCH_DATA_MAKER" "$1"
}

# bench_workdir NAME: a new directory BENCH_WORK (NAME.XXXXXX under TMPDIR
# or /tmp), removed when the script exits.
bench_workdir() {
  BENCH_WORK=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  trap 'rm -rf "$BENCH_WORK"' EXIT
}

# bench_libs BUILD: configures BUILD when it is not yet, and builds the
# libraries a bench program links against.
bench_libs() {
  [ -f "$1/build.ninja" ] || cmake -S "$BENCH_REPO" -B "$1" -G Ninja >/dev/null
  ninja -C "$1" readdata base >/dev/null
}

# bench_compile SOURCE PROGRAM BUILD [FLAG...]: PROGRAM built from SOURCE
# against the libraries of BUILD, optimised, with the extra compiler FLAGs.
bench_compile() {
  local src=$1 out=$2 build=$3 deflate
  shift 3
  deflate=$(pkg-config --libs libdeflate 2>/dev/null || echo -ldeflate)
  # shellcheck disable=SC2086  # the library words stay words
  c++ -std=c++17 -O2 "$@" -I"$BENCH_REPO/src" "$src" -o "$out" \
    "$build/src/readdata/libreaddata.a" "$build/src/base/libbase.a" $deflate -lz -lpthread -ldl
}

# bench_measure COMMAND...: one run of COMMAND under /usr/bin/time -v, its
# output dropped; prints "seconds peak-kilobytes" (the largest process).
# Stops, showing the log, when the command fails. Needs BENCH_WORK.
bench_measure() {
  local log=$BENCH_WORK/time.log
  /usr/bin/time -v "$@" >/dev/null 2>"$log" || { cat "$log" >&2; bench_die "failed: $*"; }
  awk -F': ' '
    /Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
    /Maximum resident set size/ { rss = $2 }
    END { printf "%.2f %d\n", s, rss }' "$log"
}

# bench_now: the wall-clock time in seconds.
bench_now() {
  date +%s.%N
}

# bench_since T0: the seconds since T0 (a bench_now).
bench_since() {
  echo "$(bench_now) - $1" | bc -l
}

# bench_div A B [SCALE]: A / B, to SCALE decimals when given.
bench_div() {
  if [ -n "${3:-}" ]; then
    echo "scale=$3; $1 / $2" | bc -l
  else
    echo "$1 / $2" | bc -l
  fi
}

# bench_size FILE: its size as du -h gives it.
bench_size() {
  du -h "$1" | cut -f1
}

# bench_load: the system's load averages.
bench_load() {
  cut -d' ' -f1-3 /proc/loadavg
}

# bench_best RUNS COMMAND...: runs COMMAND RUNS times with its standard error
# dropped. Sets BEST_T, the best wall-clock seconds to three decimals,
# BEST_RAW, the same unrounded, and LAST_OUT, the last line of its standard
# output (a record count, say), which every run must print alike. When
# BENCH_BEFORE_RUN names a command, it runs before each run (to remove the
# last run's output, say).
bench_best() {
  local runs=$1 i out t t0 best="" first=""
  shift
  for ((i = 0; i < runs; i++)); do
    if [ -n "${BENCH_BEFORE_RUN:-}" ]; then "$BENCH_BEFORE_RUN"; fi
    t0=$(bench_now)
    out=$("$@" 2>/dev/null | tail -n 1)
    t=$(bench_since "$t0")
    if [ "$i" = 0 ]; then first=$out; fi
    [ "$out" = "$first" ] || bench_die "runs disagree: $first vs $out"
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  LAST_OUT=$first
  BEST_RAW=$best
  BEST_T=$(printf "%.3f" "$best")
}

# bench_count_is BAM WANT WHAT: stops unless samtools counts WANT records in
# BAM; the message says "WHAT <count> of WANT records".
bench_count_is() {
  local got
  got=$(samtools view -c "$1")
  [ "$got" = "$2" ] || bench_die "$3 $got of $2 records"
}

# bench_freebayes_somatic N DATA: freebayes --pooled-continuous on DATA's
# tumor and normal BAMs as N region jobs of equal length, joined by bcftools
# concat (timed together: BEST_T); its somatic calls, the sites whose normal
# has no ALT read, go to $BENCH_WORK/fb.somatic.vcf.gz.
bench_freebayes_somatic() {
  local n=$1 data=$2
  awk -v n="$n" '{ len[NR] = $2; name[NR] = $1; total += $2 }
    END { step = int(total / n) + 1
          for (i = 1; i <= NR; i++) for (s = 0; s < len[i]; s += step) {
            e = s + step; if (e > len[i]) e = len[i]; printf "%s:%d-%d\n", name[i], s, e } }' \
    "$data/ref.fa.fai" >"$BENCH_WORK/fb.regions"
  cat >"$BENCH_WORK/fb.sh" <<EOS
set -e
cd "$BENCH_WORK"
i=0
while read -r r; do
  i=\$((i + 1))
  freebayes -f "$data/ref.fa" --pooled-continuous --min-alternate-fraction 0.03 -r "\$r" \
    "$data/tumor.bam" "$data/normal.bam" >"fb.\$(printf %04d \$i).vcf" &
done <fb.regions
wait
bcftools concat -Oz -o fb.vcf.gz fb.[0-9]*.vcf 2>/dev/null
EOS
  bench_best 1 sh "$BENCH_WORK/fb.sh"
  bcftools view -s NORMAL "$BENCH_WORK/fb.vcf.gz" 2>/dev/null | bcftools query -f '%CHROM\t%POS\t[%AO]\n' |
    awk '$3 == 0 || $3 == "." { print $1 "\t" $2 }' >"$BENCH_WORK/fb.sites"
  bcftools view -T "$BENCH_WORK/fb.sites" "$BENCH_WORK/fb.vcf.gz" -Oz -o "$BENCH_WORK/fb.somatic.vcf.gz" 2>/dev/null
}

# bench_timer_shares TIMERS: from a driver run's standard error, each main
# timer's real time and its share of the run's real time.
bench_timer_shares() {
  awk '/^overall:/ { total = $(NF - 1) }
       /^[a-z_]+: [0-9]+ calls/ { real[substr($1, 1, length($1) - 1)] = $(NF - 1) }
       END { split("fetch calc region assemble_region pairhmm realign call_region", names, " ");
             for (i = 1; i <= 7; i++) printf "%-16s %8.3fs %6.1f%%\n", names[i], real[names[i]], 100 * real[names[i]] / total }' \
    "$1"
}

# bench_peak_mb TIMEFILE: the peak resident memory in MB from /usr/bin/time -v.
bench_peak_mb() {
  awk '/Maximum resident set size/ { printf "%.0f", $NF / 1024 }' "$1"
}

# bench_chr20_slice OUT FIRST LAST: bases FIRST..LAST (1-based) of human
# chromosome 20 (GRCh37, from the vt-examples package, fetched without
# installing it) as OUT with the contig name "20".
bench_chr20_slice() {
  local tmp
  tmp=$(mktemp -d)
  chmod 777 "$tmp"
  (cd "$tmp" && apt-get download -qq vt-examples && dpkg -x vt-examples_*.deb x)
  local src=$tmp/x/usr/share/doc/vt/examples/ref
  zcat "$src/20.fa.gz.gzi.gz" >"$src/20.fa.gz.gzi"
  samtools faidx "$src/20.fa.gz" "20:$2-$3" | sed '1s/.*/>20/' >"$1"
  rm -rf "$tmp"
}
