# Tovra: build, demo, tests and benchmarks.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build demo test test-sanitize bench clean

all: build

build:
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# Renders the bundled example into demo/ (the folder the README names).
demo: build
	@mkdir -p demo
	@cp examples/demo.l examples/demo.ini demo/
	@cd demo && ../$(BUILD)/tovra -idemo.ini demo.l
	@echo "demo: wrote demo/demo.mid"

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	@$(MAKE) test BUILD=build-sanitize CMAKE_FLAGS="-DTOVRA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

bench: build
	@bench/run_benchmarks.sh $(BUILD)

clean:
	rm -rf build build-sanitize demo
