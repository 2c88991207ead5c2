# Tovra: build, demo, tests and benchmarks.
MAKEFLAGS += --no-print-directory
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build demo test test-sanitize bench install listen fuzz memcheck clean
PREFIX ?= /usr/local

all: build

build:
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# Renders the bundled example into demo/ (the folder the README names). On a fresh Debian machine
# tools/setup.sh first installs what the build needs (as root; otherwise it prints the command).
demo:
	@tools/setup.sh demo
	@$(MAKE) build
	@mkdir -p demo
	@cp examples/demo.l examples/demo.ini demo/
	@cd demo && ../$(BUILD)/tovra -idemo.ini demo.l
	@echo "demo: wrote demo/demo.mid"

test:
	@tools/setup.sh test
	@$(MAKE) build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	@$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="-DTOVRA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

bench: build
	@bench/run_benchmarks.sh $(BUILD)

install: build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# Renders the demo's MIDI file to demo/demo.wav with FluidSynth and the General MIDI sound font.
listen: demo
	@tools/listen.sh demo/demo.mid demo/demo.wav

# Each fuzz target for a bounded time, built with clang, AddressSanitizer and UBSan.
fuzz:
	@fuzz/run_fuzzers.sh

# valgrind memcheck over every example.
memcheck: build
	@tools/memcheck.sh $(BUILD)

clean:
	rm -rf build build-sanitize demo
