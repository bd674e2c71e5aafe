#!/usr/bin/env bash
# Installs the build tools, the libraries the code links and the independent
# tools the tests use as checks. Idempotent: only missing packages are installed.
#
# Usage: scripts/install-deps.sh [--runtime] [--test] [--list]
#   --runtime  what building `driver` and running the demo need: the build
#              tools, the libraries, and the tools the demo's checks call
#   --test     what the tests and benchmarks need besides
#   --list     print the chosen packages, one a line, and install nothing
# Without --runtime or --test both sets are chosen (what `make test` needs).
set -euo pipefail

RUNTIME_PKGS=(
  # build
  build-essential cmake ninja-build ccache pkg-config git
  # libraries
  zlib1g-dev libdeflate-dev libbz2-dev liblzma-dev libssl-dev
  # the trust store that remote https inputs are verified against
  ca-certificates
  libboost-dev nlohmann-json3-dev liblapack-dev liblmdb-dev
  libhdf5-dev
  # gradient-boosted trees of the genotype models (src/external/booster)
  libxgboost-dev
  # random forests of the somatic models (src/external/rtrees)
  libopencv-ml-dev libopencv-core-dev
  # the checks of the demo (examples/run-demo.sh)
  samtools bcftools tabix python3
)

TEST_PKGS=(
  # tests
  libgtest-dev libgmock-dev
  # the format check (Debian 12's clang-format; its version decides the layout)
  clang-format
  # the fuzz build (make fuzz; libFuzzer and the sanitizers' run-time, which
  # clang only recommends) and the test that compiles the sources with target
  # attributes under clang++
  clang libclang-rt-dev
  # the remote tests' test CA (openssl) and their loopback-only network namespace (ip)
  openssl iproute2
  # independent checks used by the tests
  samtools bcftools tabix python3 bedtools lmdb-utils python3-pysam python3-scipy
  # the mixture model of variant recalibration is checked against scikit-learn
  python3-sklearn
  # the phase-block join sums are checked against numpy's log-sum
  python3-numpy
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
  # UMI error-model tables and consensus checked against numpy; the UMI family simulator
  python3-numpy
  # SV benchmark data (simulated SVs, the simulator's clock frozen) and the peer of the somatic SV benchmark
  survivor faketime delly
  # the haplotype-aware peer of the Haplotyper's benchmark
  freebayes
  # the single-breakend peer of Morvelan's benchmark (bench/morvelan.sh)
  tiddit
  # the booster adapter's and the genotype models' independent checks
  python3-xgboost
  # joint-genotyping data: reads simulated on a reference panel's haplotypes
  # (bench/make-joint-data.sh); vt-examples is fetched there without installing it
  art-nextgen-simulation-tools shapeit4-example
  # long reads of two haplotypes for the phasing tests and benchmark
  # (bench/make-phasing-data.sh): simulated by pbsim, aligned by minimap2;
  # the same for the long reads of the repeat data (bench/make-str-data.sh)
  pbsim minimap2
  # long-read SV callers the LongReadSV benchmark compares with
  # (bench/longread-sv.sh)
  sniffles cutesv svim
  # copy number: the panel file read back (h5py, h5ls/h5dump), segmentation
  # checked against DNAcopy, and the peer of the copy-number benchmark
  python3-h5py hdf5-tools r-bioc-dnacopy cnvkit
)

runtime=0 tests=0 list=0
for arg in "$@"; do
  case $arg in
    --runtime) runtime=1 ;;
    --test) tests=1 ;;
    --list) list=1 ;;
    *)
      echo "install-deps: unknown argument '$arg' (expected --runtime, --test or --list)" >&2
      exit 2
      ;;
  esac
done
if [ "$runtime" -eq 0 ] && [ "$tests" -eq 0 ]; then runtime=1 tests=1; fi

PKGS=()
[ "$runtime" -eq 1 ] && PKGS+=("${RUNTIME_PKGS[@]}")
[ "$tests" -eq 1 ] && PKGS+=("${TEST_PKGS[@]}")
# Each package once, in the order first named.
mapfile -t PKGS < <(printf '%s\n' "${PKGS[@]}" | awk '!seen[$0]++')

if [ "$list" -eq 1 ]; then
  printf '%s\n' "${PKGS[@]}"
  exit 0
fi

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
