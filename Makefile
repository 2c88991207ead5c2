# Tovra: build, demo, tests and benchmarks.
MAKEFLAGS += --no-print-directory
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

.PHONY: all build demo test test-sanitize engine-m32 bench install listen fuzz fuzz-long memcheck clean web serve
PREFIX ?= /usr/local

all: build

# The program and its modules; the tests are built by make test only.
build:
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The set-up, the build, and the bundled example rendered in demo/ with the options given. The
# example is copied into demo/ only when it is not there yet: a demo/demo.l or demo/demo.ini
# edited by hand stays as it is.
define render-demo
	@tools/setup.sh demo
	@$(MAKE) build
	@mkdir -p demo
	@for f in demo.l demo.ini; do [ -e demo/$$f ] || cp examples/$$f demo/; done
	@cd demo && ../$(BUILD)/tovra -idemo.ini $(1) demo.l
endef

# Renders the bundled example into demo/ (the folder the README names): demo.mid and its
# picture demo.png. On a fresh Debian machine tools/setup.sh first installs what the build needs
# (as root; otherwise it prints the command).
demo:
	$(call render-demo,--picture=demo.png)
	@echo "demo: wrote demo/demo.mid and demo/demo.png"

# The playground is built for its tests where its tools are installed (tools/setup.sh web).
test:
	@tools/setup.sh test
	@$(MAKE) build
	@cmake --build $(BUILD) -j $(JOBS) --target tovra_test_programs
	@if [ "$(WEB)" != 0 ] && command -v emcc >/dev/null && [ -d web/node_modules/puppeteer-core ]; then $(MAKE) web; fi
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The playground: the engine compiled to WebAssembly with Debian's emscripten, the page bundled
# from web/ (its npm packages installed from web/package-lock.json), all of it static files in
# $(BUILD)/web/ with index.html at the root.
web:
	@tools/setup.sh web
	@cd web && if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then npm ci --no-audit --no-fund; fi
	@NODE_PATH=/usr/share/nodejs emcmake cmake -S web -B $(BUILD)/web-wasm >/dev/null
	@NODE_PATH=/usr/share/nodejs cmake --build $(BUILD)/web-wasm -j $(JOBS)
	@node web/tools/build.mjs $(BUILD)/web-wasm $(BUILD)/web

# Serves the playground on http://127.0.0.1:8000 (Ctrl-C ends it).
serve: web
	@echo "serve: the playground is at http://127.0.0.1:8000/ (Ctrl-C to stop)"
	@python3 -m http.server 8000 --bind 127.0.0.1 --directory $(BUILD)/web

# The same suite built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize:
	@$(MAKE) test WEB=0 BUILD=build-sanitize CMAKE_FLAGS="-DTOVRA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug"

# The engine alone built with -m32 (Debian g++-multilib), its bytes compared with the program's.
engine-m32: build
	@cmake -S . -B build-m32 -DTOVRA_ENGINE_ONLY=ON -DCMAKE_CXX_FLAGS=-m32 >/dev/null
	@cmake --build build-m32 -j $(JOBS)
	@tools/engine_bytes.sh $(BUILD) build-m32/tovra-engine-run

bench: build
	@bench/run_benchmarks.sh $(BUILD)

# Installs the program, its modules (the synthesizer and the picture drawing, in
# PREFIX/lib/tovra), its manual page and the examples' sources (the rule and map files, never
# the outputs a run left beside them); the packages that --wav, --play and --picture need
# (libfluidsynth, libsndfile, libebur128, a General MIDI SoundFont, Cairo) are installed first by
# tools/setup.sh.
install:
	@tools/setup.sh demo
	@$(MAKE) build
	@cmake --install $(BUILD) --prefix $(PREFIX)

# Renders the bundled example into demo/demo.mid and, with tovra's own synthesizer (--wav) and
# the system's General MIDI SoundFont, into demo/demo.wav.
listen:
	$(call render-demo,--wav=demo.wav)
	@echo "listen: wrote demo/demo.mid and demo/demo.wav"

# Each fuzz target for a bounded time, built with clang, AddressSanitizer and UBSan.
fuzz:
	@fuzz/run_fuzzers.sh

# Each fuzz target to 10^7 executions with a fast coverage-only build, then its grown corpus
# replayed under AddressSanitizer and UBSan (fuzz/run_long.sh; FUZZ_RUNS, FUZZ_JOBS).
fuzz-long:
	@fuzz/run_long.sh

# valgrind memcheck over every example.
memcheck: build
	@tools/memcheck.sh $(BUILD)

clean:
	rm -rf build build-sanitize build-m32 demo web/node_modules
