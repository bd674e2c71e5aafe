#!/usr/bin/env bash
# Remote reading speed: serves a BAM and its index from the loopback stand-in
# server (tests/tools/httpstub.py), plain and over TLS with a CA made here,
# and counts its records with our reader (bamview -c) at 1 and N threads
# beside `samtools view -c` on the same URL and beside our read of the local
# file. Prints the best of a few runs, MB/s, the requests the server logged,
# and our time divided by theirs (below 1.0 means we are faster).
#
#   bench/remote.sh [file.bam] [threads] [runs]
#
# Then s3:// and oss:// reads of the same object from the stub as an object
# store that accepts any signature (its own checking would dominate), beside
# our https read: the ratio is what signing and credential checks cost.
#
# Loopback only. Our reader trusts the test CA through SSL_CERT_FILE;
# samtools (htslib over libcurl) ignores that variable and takes
# CURL_CA_BUNDLE, so both are set to the test CA.
# Environment: BUILD (build directory holding tests/tools/bamview).
set -euo pipefail
# shellcheck source=SCRIPTDIR/common.sh
. "$(dirname "$0")/common.sh"
BENCH_NAME=remote

bam="${1:-/tmp/benchdata/sample.bam}"
threads="${2:-$(nproc)}"
runs="${3:-3}"
build="${BUILD:-$(bench_first_build tests/tools/bamview "$BENCH_REPO/build-h4" "$BENCH_REPO/build")}"
ours="$build/tests/tools/bamview"
[ -x "$ours" ] || bench_die "bamview not built (set BUILD)"
bench_readable "$bam"
[ -r "$bam.bai" ] || samtools index "$bam"
bench_need samtools
bench_need openssl
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
ln -s "$(readlink -f "$bam")" "$work/in.bam"
ln -s "$(readlink -f "$bam.bai")" "$work/in.bam.bai"
(
  cd "$work"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj /CN=bench-ca -days 2 -out ca.pem
  openssl req -new -newkey rsa:2048 -nodes -keyout srv.key -subj /CN=srv -out srv.csr
  printf 'subjectAltName=IP:127.0.0.1' >srv.ext
  openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile srv.ext -out srv.pem
  openssl req -new -newkey rsa:2048 -nodes -keyout store.key -subj /CN=store -out store.csr
  printf 'subjectAltName=DNS:bucket.s3.us-east-1.aws.invalid,DNS:bucket.oss-cn-hangzhou.oss.invalid' >store.ext
  openssl x509 -req -in store.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile store.ext -out store.pem
) >/dev/null 2>&1
stub="$BENCH_REPO/tests/tools/httpstub.py"
start_stub() { # log file, extra args...
  local log=$1
  shift
  python3 "$stub" http --root "$work" --log "$log" --lifetime 1800 "$@" >"$log.port" &
  pids+=($!)
  for _ in $(seq 50); do [ -s "$log.port" ] && break; sleep 0.1; done
  head -n 1 "$log.port"
}
hport=$(start_stub "$work/http.log")
sport=$(start_stub "$work/https.log" --tls "$work/srv.pem" "$work/srv.key")
export SSL_CERT_FILE="$work/ca.pem" CURL_CA_BUNDLE="$work/ca.pem"
mb=$(echo "$(stat -L -c %s "$bam") / 1048576" | bc -l)

echo "file: $bam ($(bench_size "$bam")), runs: $runs, load: $(bench_load)"
bench_best "$runs" "$ours" -c "$bam"; local_t=$BEST_T; count=$LAST_OUT
printf "%-6s %-8s %10s %10s %14s %10s %12s %10s\n" url threads "ours(s)" "MB/s" "samtools(s)" "local(s)" "ours/samtools" "ours/local"
for scheme in http https; do
  if [ "$scheme" = http ]; then url="http://127.0.0.1:$hport/in.bam"; log="$work/http.log"; else url="https://127.0.0.1:$sport/in.bam"; log="$work/https.log"; fi
  for n in 1 "$threads"; do
    : >"$log"
    bench_best "$runs" "$ours" -c -@ "$n" "$url"; o=$BEST_T
    [ "$LAST_OUT" = "$count" ] || bench_die "remote count $LAST_OUT, local $count"
    reqs=$(( $(grep -vc "^SNI" "$log" || true) / runs ))
    bench_best "$runs" samtools view -c -@ "$n" "$url"; s=$BEST_T
    [ "$LAST_OUT" = "$count" ] || bench_die "samtools count $LAST_OUT, ours $count"
    printf "%-6s %-8s %10s %10.1f %14s %10s %12s %10s   requests/run: %s\n" "$scheme" "$n" "$o" \
      "$(echo "$mb / $o" | bc -l)" "$s" "$local_t" "$(bench_div "$o" "$s")" "$(bench_div "$o" "$local_t")" "$reqs"
  done
done

# Object stores: the named hosts go to the stub through QUIRAVEL_CONNECT_TO.
s3port=$(start_stub "$work/s3.log" --tls "$work/store.pem" "$work/store.key" --store aws --keys BENCHKEY:benchsecret \
  --domain .aws.invalid --no-check)
ossport=$(start_stub "$work/oss.log" --tls "$work/store.pem" "$work/store.key" --store oss --keys BENCHKEY:benchsecret \
  --domain .oss.invalid --no-check)
mkdir -p "$work/home/.aliyun"
printf '{"current":"b","profiles":[{"name":"b","mode":"AK","access_key_id":"BENCHKEY","access_key_secret":"benchsecret"}]}' \
  >"$work/home/.aliyun/config.json"
printf "%-6s %-8s %10s %10s %14s %14s\n" url threads "ours(s)" "MB/s" "https(s)" "store/https"
for n in 1 "$threads"; do
  bench_best "$runs" "$ours" -c -@ "$n" "https://127.0.0.1:$sport/in.bam"; h=$BEST_T
  for scheme in s3 oss; do
    if [ "$scheme" = s3 ]; then port=$s3port; log="$work/s3.log"; else port=$ossport; log="$work/oss.log"; fi
    : >"$log"
    bench_best "$runs" env HOME="$work/home" AWS_ACCESS_KEY_ID=BENCHKEY AWS_SECRET_ACCESS_KEY=benchsecret \
      QUIRAVEL_AWS_DOMAIN=.aws.invalid QUIRAVEL_OSS_DOMAIN=.oss.invalid QUIRAVEL_EC2_METADATA= \
      QUIRAVEL_ECS_METADATA= QUIRAVEL_CONNECT_TO="::127.0.0.1:$port" "$ours" -c -@ "$n" "$scheme://bucket/in.bam"
    o=$BEST_T
    [ "$LAST_OUT" = "$count" ] || bench_die "$scheme count $LAST_OUT, local $count"
    reqs=$(( $(grep -vc "^SNI" "$log" || true) / runs ))
    printf "%-6s %-8s %10s %10.1f %14s %14s   requests/run: %s\n" "$scheme" "$n" "$o" "$(echo "$mb / $o" | bc -l)" \
      "$h" "$(bench_div "$o" "$h")" "$reqs"
  done
done
