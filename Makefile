# make run [ARGS=file...]   install what is missing, build, start the player
# make test                 install what is missing, build, run every test (then the sanitizer runs)
BUILD       ?= build
JOBS        ?= $(shell nproc)
GENERATOR   ?= Ninja
CMAKE_FLAGS ?=

.PHONY: run test setup configure build test-main test-fuzz test-tsan test-asan fuzz-subtitles clean

setup:
	@scripts/setup-debian.sh

configure: setup
	@cmake -S . -B $(BUILD) -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -x $(BUILD)/application/shell/tavren ]; then \
	  exec $(BUILD)/application/shell/tavren $(ARGS); \
	else \
	  echo "Built. The player window is not there yet: the application shell has not been written, so there is nothing to start."; \
	fi

test-main: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 600

test: test-main test-fuzz test-tsan test-asan

# Only the test programs that ask for a sanitizer (tavren_tests SANITIZE) are built with it, so these runs stay short.
test-tsan: configure
	@cmake -S . -B $(BUILD)-tsan -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVREN_SANITIZE=thread -DTAVREN_FIXTURES_DIR=$(CURDIR)/$(BUILD)/fixtures $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)-tsan -j $(JOBS) --target tsan_tests
	@cd $(BUILD)-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/scripts/sanitizers/tsan.supp" \
	  ctest --output-on-failure -j $(JOBS) -E '_NOT_BUILT' --timeout 600

test-asan: configure
	@cmake -S . -B $(BUILD)-asan -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVREN_SANITIZE=address,undefined -DTAVREN_FIXTURES_DIR=$(CURDIR)/$(BUILD)/fixtures $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)-asan -j $(JOBS) --target asan_tests
	@cd $(BUILD)-asan && ASAN_OPTIONS="detect_leaks=1" LSAN_OPTIONS="suppressions=$(CURDIR)/scripts/sanitizers/lsan.supp" UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1" \
	  ctest --output-on-failure -j $(JOBS) -E '_NOT_BUILT' --timeout 600

# A short libFuzzer run of the FTP listing-line parser (clang; two source files, built on their own).
test-fuzz:
	@cmake -S server-framework/transfer/fuzz -B $(BUILD)-fuzz-ftpparse -G $(GENERATOR) -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(BUILD)-fuzz-ftpparse
	@mkdir -p $(BUILD)-fuzz-ftpparse/corpus && cp server-framework/transfer/fuzz/corpus/* $(BUILD)-fuzz-ftpparse/corpus/
	@$(BUILD)-fuzz-ftpparse/ftpparse_fuzz -max_total_time=20 $(BUILD)-fuzz-ftpparse/corpus >$(BUILD)-fuzz-ftpparse/fuzz.log 2>&1 \
	  && echo "ftpparse fuzz: $$(grep -o 'Done [0-9]* runs' $(BUILD)-fuzz-ftpparse/fuzz.log), no failure" \
	  || { tail -40 $(BUILD)-fuzz-ftpparse/fuzz.log; exit 1; }

# Fuzzing the subtitle loaders with libFuzzer (clang, AddressSanitizer and UBSan), FUZZ_SECONDS each. Not part of
# `make test`, whose main and AddressSanitizer runs put the same targets through their seed samples.
FUZZ_SECONDS ?= 60
fuzz-subtitles: setup
	@cmake -S . -B $(BUILD)-fuzz -G $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DTAVREN_FUZZ=ON -DTAVREN_SANITIZE=address,undefined -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link \
	  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)-fuzz -j $(JOBS) --target subtitle_fuzzers
	@scripts/run-fuzzers.sh $(BUILD)-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(BUILD)-tsan $(BUILD)-asan $(BUILD)-fuzz-ftpparse $(BUILD)-fuzz
