#!/usr/bin/env bash
# BGZF compression and decompression speed: our writer and reader (driven by
# the test tool bgzfcat) beside bgzip, on the same ~500 MB file, at the same
# level, with 1 thread and with every thread. Prints the best wall time of
# REPEAT runs (default 3) and the ratio ours / bgzip (below 1 means we are
# faster), and the single-threaded reader against libdeflate decoding the
# same blocks from memory (the reader's own ceiling).
#
# usage: bench/bgzf.sh [build-dir] [size-MB] [level]
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"

BUILD=${1:-build}
SIZE_MB=${2:-500}
LEVEL=${3:-6}
THREADS=$(nproc)
TOOL="$BUILD/tests/tools/bgzfcat"
WORK=${BENCH_DIR:-/tmp/bench-bgzf}

[ -x "$TOOL" ] || bench_die "missing $TOOL: build the target bgzfcat first"
bench_need bgzip "bgzip not installed (scripts/install-deps.sh)"
mkdir -p "$WORK"
DATA="$WORK/reads_${SIZE_MB}M.sam"

# SAM-like text: read names, flags, positions, CIGARs, 150-base reads with
# qualities; compresses to roughly a third, like real alignment text.
if [ ! -s "$DATA" ]; then
  echo "generating $DATA"
  /usr/bin/python3 - "$DATA" "$SIZE_MB" <<'EOF'
import random, sys
path, size = sys.argv[1], int(sys.argv[2]) * 1000 * 1000
rng = random.Random(7)
dna = rng.randbytes(1 << 24).translate(bytes((b"ACGT"[i % 4] for i in range(256))))
qual_alpha = b"##########..,,::FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF:::FFF"
qual = rng.randbytes(1 << 24).translate(bytes((qual_alpha[i % len(qual_alpha)] for i in range(256))))
out = open(path, "wb")
written, i = 0, 0
cigars = [b"150M"] * 8 + [b"100M2I48M", b"75M1D75M", b"20S130M", b"148M2S"]
while written < size:
    lines = []
    for _ in range(20000):
        i += 1
        o = rng.randrange(0, (1 << 24) - 200)
        q = rng.randrange(0, (1 << 24) - 200)
        pos = 1000000 + i * 7 + rng.randrange(0, 50)
        lines.append(b"SIM:%d:FC:%d:%d\t%d\tchr%d\t%d\t60\t%s\t=\t%d\t%d\t%s\t%s\tRG:Z:rg1\tNM:i:%d\n" % (
            i, rng.randrange(1, 9), rng.randrange(1, 100000), rng.choice((99, 147, 83, 163)),
            1 + (i >> 20), pos, rng.choice(cigars), pos + 200, 350, dna[o:o + 150], qual[q:q + 150],
            rng.randrange(0, 4)))
    chunk = b"".join(lines)
    out.write(chunk)
    written += len(chunk)
EOF
fi
cat "$DATA" > /dev/null   # warm the page cache

REPEAT=${REPEAT:-3}
ratio() { bench_div "$1" "$2" 3; }

OURS="$WORK/ours.gz"
PEER="$WORK/peer.gz"
printf "file %s (%s bytes), level %s, %s threads\n\n" "$DATA" "$(stat -c %s "$DATA")" "$LEVEL" "$THREADS"
printf "%-24s %10s %10s %8s\n" "stage" "ours (s)" "bgzip (s)" "ratio"

for T in 1 "$THREADS"; do
  if [ "$T" = 1 ]; then ours_t=(); peer_t=(); else ours_t=(-@ "$T"); peer_t=(-@ "$T"); fi
  bench_best "$REPEAT" "$TOOL" -l "$LEVEL" "${ours_t[@]}" -o "$OURS" "$DATA"; o=$BEST_RAW
  bench_best "$REPEAT" sh -c "bgzip -l $LEVEL ${peer_t[*]} -c '$DATA' > '$PEER'"; p=$BEST_RAW
  printf "%-24s %10.3f %10.3f %8s\n" "compress, $T thread(s)" "$o" "$p" "$(ratio "$o" "$p")"
done
printf "%-24s %10s %10s %8s\n" "compressed size" "$(stat -c %s "$OURS")" "$(stat -c %s "$PEER")" \
  "$(ratio "$(stat -c %s "$OURS")" "$(stat -c %s "$PEER")")"

# Both readers decompress the same file (the one bgzip wrote).
cat "$PEER" > /dev/null
for T in 1 "$THREADS"; do
  if [ "$T" = 1 ]; then ours_t=(); peer_t=(); else ours_t=(-@ "$T"); peer_t=(-@ "$T"); fi
  bench_best "$REPEAT" "$TOOL" -d "${ours_t[@]}" -o /dev/null "$PEER"; o=$BEST_RAW
  bench_best "$REPEAT" sh -c "bgzip -d ${peer_t[*]} -c '$PEER' > /dev/null"; p=$BEST_RAW
  printf "%-24s %10.3f %10.3f %8s\n" "decompress, $T thread(s)" "$o" "$p" "$(ratio "$o" "$p")"
done

# The single-threaded reader against libdeflate decoding the same blocks as
# gzip members from memory (its own checksum included): both timed inside the
# process, best of REPEAT.
best_of() { sort -g | head -n 1; }
raw=$(for _ in $(seq "$REPEAT"); do "$TOOL" --raw-inflate "$PEER" 2>/dev/null; done | best_of)
o=$(for _ in $(seq "$REPEAT"); do "$TOOL" -d -o /dev/null "$PEER" 2>&1 >/dev/null | awk '{print $(NF-3)}'; done | best_of)
printf "%-24s %10.3f %10.3f %8s\n" "reader vs libdeflate" "$o" "$raw" "$(ratio "$o" "$raw")"

# Our output must be valid for the independent tool and decompress to the input.
bgzip -t "$OURS" && cmp <(bgzip -dc "$OURS") "$DATA" && echo "check: our output verified by bgzip"
