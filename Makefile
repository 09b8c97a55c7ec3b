# Top-level commands. Each one installs what is missing first, so they work on a
# fresh Debian 12 machine (as root).
BUILD_DIR := build
JOBS := $(shell nproc)

.PHONY: all deps configure build test run bench clean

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

clean:
	rm -rf $(BUILD_DIR)
