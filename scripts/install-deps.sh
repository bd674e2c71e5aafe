#!/usr/bin/env bash
# Installs the build tools, the libraries the code links and the independent
# tools the tests use as checks. Idempotent: only missing packages are installed.
set -euo pipefail

PKGS=(
  # build
  build-essential cmake ninja-build ccache pkg-config git
  # the format check (Debian 12's clang-format; its version decides the layout)
  clang-format
  # tests
  libgtest-dev libgmock-dev
  # libraries
  zlib1g-dev libdeflate-dev libbz2-dev liblzma-dev libssl-dev
  # the trust store that remote https inputs are verified against
  ca-certificates
  # the remote tests' test CA (openssl) and their loopback-only network namespace (ip)
  openssl iproute2
  libboost-dev nlohmann-json3-dev liblapack-dev liblmdb-dev
  libhdf5-dev libhdf5-cpp-103-1
  # independent checks used by the tests
  samtools bcftools tabix python3 bedtools lmdb-utils python3-pysam python3-scipy
  # Smith-Waterman scores checked against Biopython; parasail is the peer of its benchmark
  python3-biopython libparasail-dev
  # simulated assembly regions (reads, alignment) and the check of the assembler's graph dumps
  dwgsim bwa graphviz
  # BAM edge-case files the BAM reader tests compare against samtools
  htslib-test samtools-test
  # the pair-HMM tests run once on emulated processors without AVX or SSE4.1
  qemu-user
  # per-base depths the whole-genome coverage metrics are checked against
  mosdepth
  # the haplotype-aware peer of the Haplotyper's benchmark
  freebayes
  # joint-genotyping data: reads simulated on a reference panel's haplotypes
  # (bench/make-joint-data.sh); vt-examples is fetched there without installing it
  art-nextgen-simulation-tools shapeit4-example
)

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all dependencies present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
