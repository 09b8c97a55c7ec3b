# Top-level commands. Each one installs what is missing first, so they work on a
# fresh Debian 12 machine (as root).
BUILD_DIR := build
JOBS := $(shell nproc)

.PHONY: all deps configure build test run bench fuzz clean

all: build

deps:
	bash scripts/install-deps

configure: deps
	cmake --preset default

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout 600 --no-tests=error

# Starts the desktop program; ARGS="file.lvproj" passes a file to it.
run: build
	exec $(BUILD_DIR)/LumivistaStudio $(ARGS)

bench: build
	@set -e; for b in $(BUILD_DIR)/bench/*_bench; do \
	  [ -x "$$b" ] || continue; echo "== $$b"; "$$b" --benchmark_min_time=0.5; done

# Fuzzing: a clang build with sanitizers in $(FUZZ_DIR); every harness in
# fuzz/ runs for FUZZ_SECONDS, FUZZ_PARALLEL at a time, at low priority.
FUZZ_DIR := build-fuzz
FUZZ_SECONDS ?= 300
FUZZ_PARALLEL ?= 2

fuzz: deps
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DLV_FUZZ=ON -DLV_BUILD_TESTS=OFF -DLV_BUILD_BENCH=OFF
	cmake --build $(FUZZ_DIR) --target lv_fuzzers -j $(JOBS)
	bash fuzz/run-fuzzers.sh $(FUZZ_DIR) $(FUZZ_SECONDS) $(FUZZ_PARALLEL)

clean:
	rm -rf $(BUILD_DIR) $(FUZZ_DIR)
