# The two entry points of the README: `make run` and `make test`. Both install what is missing first.
SHELL := /bin/bash
.SHELLFLAGS := -eu -o pipefail -c

BUILD ?= build
JOBS ?= 2
CTEST_ARGS ?=
FUZZ_SECONDS ?= 20
# The Wine run of the Windows ilvara-print; its prefix is kept in build-win between runs.
WINE_TEST = WINEPREFIX=$(CURDIR)/build-win/wine-prefix ILVARA_PRINT_EXE=build-win/src/cli/ilvara-print.exe \
  python3 tests/integration/wine_test.py

.PHONY: setup build run test test-unit test-asan test-fuzz test-windows test-ui bench soak clean package

setup:
	./scripts/setup

build: setup
	cmake -G Ninja -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	ninja -C $(BUILD) -j$(JOBS)

run: build
	./scripts/run

# The Debian packages ilvara-desktop and ilvara-pilot, into $(BUILD)/packages (packaging/CMakeLists.txt).
package: build
	cd $(BUILD) && cpack
	@ls $(BUILD)/packages/*.deb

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

# The Windows build, then run under Wine against a private cupsd (root; skipped, exit 77, otherwise).
test-windows: setup
	./scripts/build-windows
	rc=0; $(WINE_TEST) || rc=$$?; [ $$rc -eq 0 ] || [ $$rc -eq 77 ]

test-ui: setup
	if [ -f ui/package.json ]; then cd ui && npm test; fi

bench: build
	./scripts/bench

# Long runs (root, for the private cupsd): ilvara-print killed at 1,000 random points of its runs, each
# killed dispatch retried with its identifier; 60 labels through the Windows build under Wine; the pilot
# service under 30 minutes of mixed load with its resident memory watched (SOAK_SECONDS); and the window
# through 1,000 sped-up workspace refreshes of 1,000 orders with its memory watched.
SOAK_SECONDS ?= 1800
.PHONY: soak soak-printing soak-server soak-window
soak: soak-printing soak-server soak-window
soak-printing: build
	ILVARA_CRASH_KILLS=$${ILVARA_CRASH_KILLS:-1000} ILVARA_PRINT=$(BUILD)/src/cli/ilvara-print \
	  KM_FIXTURE=$(BUILD)/tests/integration/km_fixture python3 tests/integration/crash_test.py CrashTest
	./scripts/build-windows
	ILVARA_WINE_LABELS=60 $(WINE_TEST)
soak-server: build
	$(BUILD)/bench/server/ilvara-server-bench --seconds 10 --repeats 0 --soak $(SOAK_SECONDS)
soak-window: build
	ninja -C $(BUILD) soak-window

clean:
	rm -rf build build-asan build-fuzz build-win
