# shellcheck shell=bash
# What compare-outputs.sh and compare-options.sh share; sourced, not run.

# first_diff A B: where files A and B first differ: the line, the column
# and both sides' text from a little before that column.
first_diff() {
  awk -v A="$1" 'FILENAME == A { a[FNR] = $0; na = FNR; next }
    { nb = FNR }
    !found && (FNR > na || a[FNR] != $0) { found = 1; l = FNR; x = FNR > na ? "(end of file)" : a[FNR]; y = $0 }
    END {
      if (!found) { l = nb + 1; x = a[l]; y = "(end of file)" }
      for (c = 1; c <= length(x) && substr(x, c, 1) == substr(y, c, 1); c++) {}
      s = c > 40 ? c - 40 : 1
      printf "line %d col %d: %s | %s", l, c, substr(x, s, 120), substr(y, s, 120) }' "$1" "$2"
}

# read_drivers BEFORE AFTER WORKDIR: sets before, after (both made absolute)
# and work; without three words it prints the calling script's header as its
# usage, and it refuses a driver that is not an executable (status 2).
read_drivers() {
  [ $# -eq 3 ] || {
    sed -n '2,/^set /p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
  }
  # shellcheck disable=SC2034 # set for the calling script
  before=$(readlink -f "$1") after=$(readlink -f "$2") work=$3
  for d in "$before" "$after"; do [ -x "$d" ] || { echo "not an executable: $d" >&2; exit 2; }; done
}
