# Entry points: `make demo`, `make test` and `make install` (see README).
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: deps deps-runtime configure configure-runtime build driver test demo install fuzz clean

deps:
	bash scripts/install-deps.sh

# What the driver and the demo need, without the test-only packages.
deps-runtime:
	bash scripts/install-deps.sh --runtime

configure: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

configure-runtime: deps-runtime
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# The driver program alone (no test programs).
driver: configure-runtime
	cmake --build $(BUILD_DIR) -j $(JOBS) --target driver

# Ends with one line of cost: the test-seconds summed and the slowest five
# (scripts/test-cost.sh prints the table by suite). The tests keep their
# scratch files in one directory of their own (TMPDIR), removed after a run
# that passed and kept for a look after one that failed.
test: build
	tmp=$$(mktemp -d "$${TMPDIR:-/tmp}/quiravel-test.XXXXXX"); status=0; \
	(cd $(BUILD_DIR) && TMPDIR=$$tmp ctest --output-on-failure -j $(JOBS)) || status=$$?; \
	bash scripts/test-cost.sh --line $(BUILD_DIR) || true; \
	if [ $$status -eq 0 ]; then rm -rf "$$tmp"; else echo "test scratch files kept in $$tmp"; fi; exit $$status

demo: driver
	bash examples/run-demo.sh $(BUILD_DIR)

# Puts driver in $(PREFIX)/bin, e.g. make install PREFIX=$$HOME/.local
install: driver
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# libFuzzer programs of tests/fuzz (clang), run by hand, e.g.
#   build-fuzz/tests/fuzz/BamFuzz -max_total_time=600 tests/fuzz/corpus/bam_stream
fuzz: deps
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUIRAVEL_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS) --target fuzz

clean:
	rm -rf $(BUILD_DIR)
