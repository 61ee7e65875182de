# make run [ARGS=file...]    install what is missing, build the player alone (no tests, fixtures or fuzz targets),
#                            start it
# make install [PREFIX=~/.local]   build the player and install it, its resources, its desktop entry and icon under
#                            PREFIX, and register its media types in the desktop database; make uninstall removes it
# make test                  install what is missing, build, run every test, the fuzz seeds, then the
#                            ThreadSanitizer and AddressSanitizer runs (their trees built beside the main tree's
#                            build and tests, at the lowest priority); prints each stage's wall and CPU time
# make test-sanitizers-all   every test program under ThreadSanitizer and under AddressSanitizer/UBSan (not in CI)
# make fuzz [FUZZ_SECONDS=60] [FUZZ_FILTER=regex]   every libFuzzer target for FUZZ_SECONDS each (clang)
# make bench                 build the benchmark programs (not part of the default build; each bench/*/ says how to run it)
BUILD       ?= build
JOBS        ?= $(shell nproc)
GENERATOR   ?= Ninja
CMAKE_FLAGS ?=
FIXTURES    := -DTAVREN_FIXTURES_DIR=$(CURDIR)/$(BUILD)/fixtures
TIMES       := $(CURDIR)/$(BUILD)/ci-times.log
TIMED       := CI_TIMES_LOG=$(TIMES) $(CURDIR)/scripts/ci-times.sh
# The sanitizer trees: ThreadSanitizer with gcc (with the precompiled headers and unity batches, clang 14 is no faster
# there: 35 against 30 CPU s for one batch of the document folder, 18 against 12 for Farshore's); AddressSanitizer and
# UBSan with clang, which compiles them in a third of gcc's time and is the fuzzing compiler too.
TSAN_FLAGS  := -DTAVREN_SANITIZE=thread
ASAN_FLAGS  := -DTAVREN_SANITIZE=address,undefined -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
TSAN_ENV    := TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/scripts/sanitizers/tsan.supp"
ASAN_ENV    := ASAN_OPTIONS="detect_leaks=1" LSAN_OPTIONS="suppressions=$(CURDIR)/scripts/sanitizers/lsan.supp" \
               UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1"
# The main tree's tests mostly wait (servers, playback in real time), so twice as many run at once as there are
# cores. So do ThreadSanitizer's: one per core left a core idle for most of that run, the last of make test (two
# cores: 238 s with 208 s of CPU; twice as many at once, 158 s). AddressSanitizer's are bound by CPU and keep one per
# core (twice as many took 103 s against 110).
TEST_JOBS   ?= $(shell echo $$(( $(JOBS) * 2 )))
CTEST       := ctest --output-on-failure --timeout 600

.PHONY: run test setup configure build build-player install uninstall bench test-main test-fuzz test-tsan test-asan test-sanitizers-all fuzz \
        fuzz-subtitles clean stage-main-build stage-main-tests stage-fuzz-smoke stage-tsan-build stage-tsan-tests \
        stage-asan-build stage-asan-tests
# The targets of one command line run in the order given, even under make -j (each stage is parallel within).
.NOTPARALLEL:

setup:
	@mkdir -p $(BUILD)
	@$(TIMED) install scripts/setup-debian.sh

configure: setup
	@$(TIMED) configure cmake -S . -B $(BUILD) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@$(MAKE) --no-print-directory stage-main-build

bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target benches

# The player and what it loads at run time (its shared server library): not the test programs, their fixtures (with
# the hls.js download) or the fuzz targets, which `make test` builds.
build-player: configure
	@$(TIMED) player-build cmake --build $(BUILD) -j $(JOBS) --target tavren

run: build-player
	@exec $(BUILD)/application/shell/tavren $(ARGS)

# Installs under PREFIX (scripts/install.sh: the manifest it keeps in PREFIX/share/tavren lets `make uninstall`
# remove every file it put there).
PREFIX ?= $(HOME)/.local
install: build-player
	@scripts/install.sh install "$(PREFIX)" "$(BUILD)"

uninstall:
	@scripts/install.sh uninstall "$(PREFIX)"

# make test's stages (scripts/ci-test.sh): the package check and the main tree's configuration first; then, beside
# the main build and its tests, the ThreadSanitizer tree's build, and once the main tree is built (whose libraries it
# links) the AddressSanitizer tree's, both at the lowest CPU priority (nice 19): the main tests leave most of the
# CPU idle (the on-screen programs run one at a time, most other tests wait on servers or real-time playback), and
# a test that is timed never waits for a compiler. Then the fuzz seeds, and the sanitizer runs once their trees are
# built. Each stage is timed; the closing table marks the stages that ran beside others.
test:
	@mkdir -p $(BUILD) && rm -f $(TIMES)
	@MAKE="$(MAKE)" BUILD="$(BUILD)" CI_TIMES_LOG="$(TIMES)" scripts/ci-test.sh

# Every unit and end-to-end test of the main tree (the fuzz seeds have their own stage).
test-main: build
	@$(MAKE) --no-print-directory stage-main-tests

# The fuzz smoke run: every fuzz target's seed samples, once each (`make fuzz` is the real fuzzing).
test-fuzz: build
	@$(MAKE) --no-print-directory stage-fuzz-smoke

# Only the test programs that ask for a sanitizer (tavren_tests SANITIZE) are built with it, and only the libraries
# they need, so these runs stay short. SANITIZE_ALL=ON (make test-sanitizers-all) takes every program. The sanitizer
# trees use the main tree's fixtures (made here first: their test programs do not make them, so that a sanitizer
# tree built beside the main one never holds the fixtures' lock at a low priority).
SANITIZE_ALL ?= OFF
test-tsan: configure
	@cmake --build $(BUILD) -j $(JOBS) --target fixtures
	@$(MAKE) --no-print-directory stage-tsan-build
	@$(MAKE) --no-print-directory stage-tsan-tests

# The libraries without a parser under test are linked from the main tree (TAVREN_REUSE_DIR), not compiled again.
test-asan: build
	@$(MAKE) --no-print-directory stage-asan-build
	@$(MAKE) --no-print-directory stage-asan-tests

# The stages themselves, without their prerequisites (make test orders them; the targets above for one at a time).
stage-main-build:
	@$(TIMED) main-build cmake --build $(BUILD) -j $(JOBS)

stage-main-tests:
	@cd $(BUILD) && $(TIMED) main-tests $(CTEST) -j $(TEST_JOBS) -E '_fuzz_seeds$$'

stage-fuzz-smoke:
	@cd $(BUILD) && $(TIMED) fuzz-smoke $(CTEST) -j $(JOBS) -R '_fuzz_seeds$$'

stage-tsan-build:
	@$(TIMED) tsan-configure cmake -S . -B $(BUILD)-tsan -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(TSAN_FLAGS) \
	  -DTAVREN_SANITIZE_ALL=$(SANITIZE_ALL) $(FIXTURES) $(CMAKE_FLAGS) >/dev/null
	@$(TIMED) tsan-build cmake --build $(BUILD)-tsan -j $(JOBS) --target tsan_tests

stage-tsan-tests:
	@cd $(BUILD)-tsan && $(TSAN_ENV) $(TIMED) tsan-tests $(CTEST) -j $(TEST_JOBS) -E '_NOT_BUILT'

stage-asan-build:
	@$(TIMED) asan-configure cmake -S . -B $(BUILD)-asan -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(ASAN_FLAGS) \
	  -DTAVREN_REUSE_DIR=$(CURDIR)/$(BUILD) -DTAVREN_SANITIZE_ALL=$(SANITIZE_ALL) $(FIXTURES) $(CMAKE_FLAGS) >/dev/null
	@$(TIMED) asan-build cmake --build $(BUILD)-asan -j $(JOBS) --target asan_tests

stage-asan-tests:
	@cd $(BUILD)-asan && $(ASAN_ENV) $(TIMED) asan-tests $(CTEST) -j $(JOBS) -E '_NOT_BUILT'

# Every test program under both sanitizers (long: not part of `make test`). The fixtures come from the main tree.
test-sanitizers-all:
	@mkdir -p $(BUILD) && rm -f $(TIMES)
	@$(MAKE) --no-print-directory build test-tsan test-asan SANITIZE_ALL=ON || { scripts/ci-times.sh --summary $(TIMES); exit 1; }
	@scripts/ci-times.sh --summary $(TIMES)

# Fuzzing: every libFuzzer target (tavren_fuzzer; listed in $(BUILD)-fuzz/fuzzers.txt) for FUZZ_SECONDS each, from
# its seeds, under AddressSanitizer and UBSan. FUZZ_FILTER picks targets by name (e.g. FUZZ_FILTER=subtitle_).
FUZZ_SECONDS ?= 60
FUZZ_FILTER  ?=
fuzz: setup
	@cmake -S . -B $(BUILD)-fuzz -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DTAVREN_FUZZ=ON -DTAVREN_SANITIZE=address,undefined -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link \
	  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link $(FIXTURES) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)-fuzz -j $(JOBS) --target fuzzers
	@scripts/run-fuzzers.sh $(BUILD)-fuzz $(FUZZ_SECONDS) '$(FUZZ_FILTER)'

# The subtitle loaders alone.
fuzz-subtitles:
	@$(MAKE) --no-print-directory fuzz FUZZ_FILTER='^subtitle_'

clean:
	rm -rf $(BUILD) $(BUILD)-tsan $(BUILD)-asan $(BUILD)-fuzz
