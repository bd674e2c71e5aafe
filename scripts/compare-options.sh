#!/usr/bin/env bash
# Compares the help and the option errors of two drivers, so that a change
# meant to leave the command line alone can be shown to.
#
#   scripts/compare-options.sh BEFORE_DRIVER AFTER_DRIVER WORKDIR
#
# Algorithms: those `driver --help algo` lists, and the hidden ones, found by
# asking `--help algo` about every word of the binaries' strings that could be
# a name (a name it does not know it answers with "Unknown algo"). Read
# filters likewise from `--help read_filter` (a filter it knows it answers
# with "NAME option:"). The sets of both drivers are
# compared first.
#
# Help: `driver --help`, each `--help TOPIC` and `--help algo NAME` and
# `--help read_filter NAME`: standard output, standard error and exit status
# compared byte for byte (the driver's own path masked).
#
# Bad command lines, generated per algorithm from the options its help lists
# (both drivers' helps, united), each run from a directory of its own on the
# example reference and BAM (examples/), with --tumor_sample sample1 where
# the algorithm has that option and it is not the one tried:
#   --OPT with no value, and --OPT with each of abc, 1x, -1, 2.5, 99999999999
#   and nan; for an option whose help speaks of a file, directory, table,
#   model, VCF, BAM, BED or prefix also a missing file and a directory;
#   an unknown option; no output; two outputs.
# Read filters: each key its help lists with abc, 1x, -1, 2.5, 99999999999,
# an empty value and a missing file, and an unknown key.
# Compared: exit status and standard error with the driver's path and the
# case's directory masked. A run that succeeds prints its timers and
# progress, so for a status of 0 only lines that speak of an error or a
# warning are compared. Each run is cut off after TIMEOUT seconds (default
# 30; both sides then show status 124).
#
# Prints the counts (algorithms, help topics, cases, identical, differing)
# and each differing case with its command line and the first differing
# line; the full captures are in WORKDIR/cases/. Environment: JOBS (default
# 8) runs at once; TIMEOUT.
# Exit status 0 when everything compared is identical, 1 otherwise.
set -uo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
. "$repo/scripts/compare-common.sh"
read_drivers "$@"
jobs=${JOBS:-8}
timeout_s=${TIMEOUT:-30}
ref=$repo/examples/ref.fa bam=$repo/examples/sample.bam
[ -r "$ref" ] && [ -r "$bam" ] || { echo "no example data in $repo/examples" >&2; exit 2; }
rm -rf "$work/cases" "$work/help"
mkdir -p "$work/cases" "$work/help" "$work/lists"
work=$(cd "$work" && pwd)
lists=$work/lists

# names_of DRIVER TOPIC: the names `--help TOPIC NAME` knows, one a line.
# Candidates are the binary's words that look like names, asked in batches
# and then one by one: a topic answers an unknown algorithm with "Unknown
# algo", and a filter it knows with a first line "NAME option:".
names_of() {
  local drv=$1 topic=$2 w
  if [ "$topic" = algo ]; then
    xargs -a "$lists/cands" "$drv" --help algo 2>&1 >/dev/null | awk '$1 == "Unknown" && $2 == "algo" { print $3 }' |
      sort -u >"$lists/unknown"
    comm -23 "$lists/cands" "$lists/unknown" | while read -r w; do
      "$drv" --help algo "$w" 2>&1 | grep -q "^Unknown algo" || echo "$w"
    done
  else
    xargs -a "$lists/cands" "$drv" --help read_filter 2>&1 | awk 'NF == 2 && $2 == "option:" { print $1 }' |
      sort -u | comm -12 - "$lists/cands" | while read -r w; do
      "$drv" --help read_filter "$w" 2>&1 | head -1 | grep -qx "$w option:" && echo "$w"
    done
  fi | sort -u
}

# The candidate words come from both binaries, so that a driver built without
# debug information (whose strings hold fewer plain names) is asked about the
# same words as one built with it.
strings -n 3 "$before" "$after" | grep -oE '[A-Z][A-Za-z0-9_]{2,40}' | sort -u >"$lists/cands"
for side in before after; do
  drv=${!side}
  names_of "$drv" algo >"$lists/algos.$side"
  names_of "$drv" read_filter >"$lists/filters.$side"
done
sort -u "$lists/algos.before" "$lists/algos.after" >"$lists/algos"
sort -u "$lists/filters.before" "$lists/filters.after" >"$lists/filters"
echo "algorithms: before $(wc -l <"$lists/algos.before"), after $(wc -l <"$lists/algos.after")," \
  "visible after $("$after" --help algo 2>&1 | grep -c '^  [A-Z]')"
echo "read filters: before $(wc -l <"$lists/filters.before"), after $(wc -l <"$lists/filters.after")"
status=0
for kind in algos filters; do
  if ! cmp -s "$lists/$kind.before" "$lists/$kind.after"; then
    echo "  the $kind differ: $(diff "$lists/$kind.before" "$lists/$kind.after" | grep '^[<>]' | tr '\n' ' ')"
    status=1
  fi
done

# The cases: one a line, "ID<TAB>words..." with the words shell-quoted; the
# word DRIVER stands for the driver and CASEDIR for the case's directory.
cases=$work/cases.txt
: >"$cases"
n=0
add() { # words...
  n=$((n + 1))
  printf '%05d\t%s\n' "$n" "$(printf '%q ' "$@")" >>"$cases"
}
add --help
add --version
for topic in algo cram_read_options cram_write_options read_filter read_flag_bits no_such_topic; do
  add --help "$topic"
done
while read -r a; do add --help algo "$a"; done <"$lists/algos"
while read -r f; do add --help read_filter "$f"; done <"$lists/filters"
help_cases=$n

# help_of NAME: both drivers' help of algorithm NAME (standard error).
help_of() {
  "$before" --help algo "$1" 2>&1
  "$after" --help algo "$1" 2>&1
}

# The options a help lists, each as "NAME<TAB>PATHLIKE".
options_of() {
  awk '
    function flush() { if (name != "") print name "\t" (tolower(text) ~ /file|director|table|model|vcf|bam|bed|prefix|path|pon|\.h5/ ? 1 : 0); name = "" }
    /^Options for / { inopts = 1; next }
    /^Usage for / { inopts = 0 }
    inopts && match($0, /^ +(-[A-Za-z0-9], )?--[A-Za-z0-9_]+/) {
      flush(); s = substr($0, RSTART, RLENGTH); sub(/.*--/, "", s); name = s
      text = substr($0, RSTART + RLENGTH); next }
    inopts && /^                        / { text = text " " $0; next }
    { flush() }
    END { flush() }' | sort -u -k1,1
}

# output_of NAME: the output word of the algorithm's usage (its first mode),
# brackets removed ("output.vcf[.gz]" -> "output.vcf.gz").
output_of() {
  "$after" --help algo "$1" 2>&1 | awk '
    /^Options for/ { exit }
    /--algo/ { seen = 1 }
    seen && NF > 0 && $NF != "\\" { w = $NF; gsub(/[][]/, "", w); print w; exit }' | sed 's|.*/||'
}

while read -r a; do
  out=$(output_of "$a")
  [ -n "$out" ] || out=output.out
  help_of "$a" | options_of >"$lists/opts.$a"
  # A tumor sample named, so that the value checks are reached before the
  # check for a missing one.
  sample=()
  grep -q '^tumor_sample	' "$lists/opts.$a" && sample=(--tumor_sample sample1)
  while IFS=$'\t' read -r opt pathlike; do
    base=(DRIVER -r "$ref" -i "$bam" --algo "$a")
    [ "$opt" = tumor_sample ] || base+=("${sample[@]}")
    add "${base[@]}" "$out" "--$opt"
    for v in abc 1x -1 2.5 99999999999 nan; do add "${base[@]}" "--$opt" "$v" "$out"; done
    if [ "$pathlike" = 1 ]; then
      add "${base[@]}" "--$opt" CASEDIR/missing/file.txt "$out"
      add "${base[@]}" "--$opt" CASEDIR "$out"
    fi
  done <"$lists/opts.$a"
  base=(DRIVER -r "$ref" -i "$bam" --algo "$a" "${sample[@]}")
  add "${base[@]}" --no_such_option 1 "$out"
  add "${base[@]}"
  add "${base[@]}" "$out" "second.$out"
done <"$lists/algos"

# The keys a read filter's help lists ("key=TYPE").
keys_of() {
  { "$before" --help read_filter "$1" 2>&1; "$after" --help read_filter "$1" 2>&1; } |
    grep -oE ',[a-z_]+=' | tr -d ',=' | sort -u
}
while read -r f; do
  base=(DRIVER -r "$ref" -i "$bam")
  for k in $(keys_of "$f"); do
    for v in abc 1x -1 2.5 99999999999 "" CASEDIR/missing/file.txt; do
      add "${base[@]}" --read_filter "$f,$k=$v" --algo ReadWriter out.bam
    done
  done
  add "${base[@]}" --read_filter "$f,no_such_key=1" --algo ReadWriter out.bam
done <"$lists/filters"
echo "cases: $n ($help_cases help, $((n - help_cases)) bad command lines)"

# run_case SIDE DRIVER LINE: runs one case; keeps its standard output,
# standard error and status under cases/ID.SIDE.*.
run_case() {
  local side=$1 drv=$2 line=$3 id words dir w
  id=${line%%$'\t'*}
  eval "words=(${line#*$'\t'})"
  dir=$work/run/$id.$side
  mkdir -p "$dir"
  local args=()
  for w in "${words[@]}"; do
    w=${w//CASEDIR/$dir}
    [ "$w" = DRIVER ] && w=$drv
    args+=("$w")
  done
  [ "${args[0]}" = "$drv" ] || args=("$drv" "${args[@]}")
  (cd "$dir" && timeout "$timeout_s" "${args[@]}" >"$work/cases/$id.$side.out" 2>"$work/cases/$id.$side.err" </dev/null)
  echo $? >"$work/cases/$id.$side.rc"
  rm -rf "$dir"
}
export -f run_case
export work timeout_s
for side in before after; do
  drv=${!side}
  tr '\n' '\0' <"$cases" | xargs -0 -P "$jobs" -n 1 bash -c 'run_case "$0" "$1" "$2"' "$side" "$drv"
done
rmdir "$work/run" 2>/dev/null

# masked SIDE DRIVER ID STREAM: a capture with the driver's path and the
# case's directory masked, the run report's lines (progress, timers, sizes,
# machine) left out; of a run that succeeded, only its error and warning
# lines.
masked() {
  local side=$1 drv=$2 id=$3 stream=$4 f=$work/cases/$3.$1
  if [ "$stream" != err ] || [ "$id" -le "$help_cases" ]; then
    sed -e "s|$drv|DRIVER|g" "$f.$stream"
    return
  fi
  sed -e "s|$drv|DRIVER|g" -e "s|$work/run/$id.$side|CASEDIR|g" "$f.err" |
    grep -vE '^progress |^"?[A-Za-z_ ]+"?: [0-9]+ calls |^overall: |^(input|output) file size: |^(sw|os) version: |^cpu vendor: |^ *(signature|features|extended|amd bits|brand): |^threads: ' |
    if [ "$(cat "$f.rc")" = 0 ]; then grep -iE 'error|warn'; else cat; fi
}

# compare_case LINE: compares one case's captures of both drivers; writes
# nothing when they agree, else the case and its first difference, to
# cases/ID.result.
compare_case() {
  local line=$1 id words s streams="err rc" a b
  id=${line%%$'\t'*} words=${line#*$'\t'}
  [ "$id" -le "$help_cases" ] && streams="out err rc"
  a=$work/cases/$id.cmp.a b=$work/cases/$id.cmp.b
  for s in $streams; do
    masked before "$before" "$id" "$s" >"$a"
    masked after "$after" "$id" "$s" >"$b"
    if ! cmp -s "$a" "$b"; then
      printf '  differs %s: %s\n    %s %s\n' "$id" "${words//DRIVER/driver}" "$s" "$(first_diff "$a" "$b")" \
        >"$work/cases/$id.result"
      break
    fi
  done
  rm -f "$a" "$b"
}
export -f masked first_diff compare_case
export before after help_cases
tr '\n' '\0' <"$cases" | xargs -0 -P "$jobs" -n 1 bash -c 'compare_case "$0"'
differ=0
while IFS=$'\t' read -r id _; do
  if [ -e "$work/cases/$id.result" ]; then
    cat "$work/cases/$id.result"
    differ=$((differ + 1))
  fi
done <"$cases"
echo "compared: $n cases ($help_cases help), identical $((n - differ)), differing $differ"
[ "$differ" = 0 ] || status=1
exit "$status"
