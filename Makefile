# The two entry points of the README: `make run` and `make test`. Both install what is missing first.
SHELL := /bin/bash
.SHELLFLAGS := -eu -o pipefail -c

BUILD ?= build
JOBS ?= 2
CTEST_ARGS ?=
FUZZ_SECONDS ?= 20

.PHONY: setup build run test test-unit test-asan test-fuzz test-windows test-ui bench clean

setup:
	./scripts/setup

build: setup
	cmake -G Ninja -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	ninja -C $(BUILD) -j$(JOBS)

run: build
	./scripts/run

# Every suite: C++ unit, integration (private cupsd), pilot service and end-to-end tests (Xvfb),
# the same printing tests under ASan+UBSan, short fuzzer runs, the Windows cross build, UI tests.
test: build
	ctest --test-dir $(BUILD) --output-on-failure --timeout 600 $(CTEST_ARGS)
	$(MAKE) --no-print-directory test-asan test-fuzz test-windows test-ui

test-asan: setup
	cmake -G Ninja -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DILVARA_PRINTING_ONLY=ON -DILVARA_SANITIZE=ON >/dev/null
	ninja -C build-asan -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build-asan --output-on-failure --timeout 600 -L 'unit|integration'

test-fuzz: setup
	CC=clang CXX=clang++ cmake -G Ninja -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DILVARA_PRINTING_ONLY=ON -DILVARA_FUZZ=ON >/dev/null
	ninja -C build-fuzz -j$(JOBS) fuzz_label_request fuzz_matrix_package
	for f in fuzz_label_request fuzz_matrix_package; do \
	  mkdir -p build-fuzz/corpus/$$f; \
	  build-fuzz/fuzz/$$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=0 -close_fd_mask=3 \
	    build-fuzz/corpus/$$f fuzz/seeds/$$f; \
	done

test-windows: setup
	./scripts/build-windows

test-ui: setup
	if [ -f ui/package.json ]; then cd ui && npm test; fi

bench: build
	./scripts/bench

# Long runs. The pilot service: 30 minutes of mixed load with its resident memory watched (SOAK_SECONDS).
SOAK_SECONDS ?= 1800
.PHONY: soak soak-server
soak: soak-server
soak-server: build
	$(BUILD)/bench/server/ilvara-server-bench --seconds 10 --repeats 0 --soak $(SOAK_SECONDS)

clean:
	rm -rf build build-asan build-fuzz build-win
