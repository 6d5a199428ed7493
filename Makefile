# Every target does its own set-up: dependencies, configure, build.
JOBS ?= $(shell nproc)
GAME ?= build/demo
CMAKE_FLAGS ?=

.PHONY: all deps build run test install asan tsan bench fuzz clean

all: build

deps:
	@scripts/install-deps.sh

build/build.ninja: | deps
	cmake -S . -B build -G Ninja $(CMAKE_FLAGS)

build: deps build/build.ninja
	cmake --build build -j $(JOBS)

run: build
	@scripts/run-demo.sh build $(GAME)

test: build
	cd build && ctest --output-on-failure -j $(JOBS)

# Installs the programs, the menu entry and icons, the manual pages and the
# demo under PREFIX (DESTDIR for packaging).
PREFIX ?= /usr/local
install: build
	cmake --install build --prefix $(PREFIX)

build-asan/build.ninja: | deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVM_SANITIZE=address -DVM_BENCH=OFF

asan: deps build-asan/build.ninja
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

build-tsan/build.ninja: | deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVM_SANITIZE=thread -DVM_BENCH=OFF

tsan: deps build-tsan/build.ninja
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/sanitizers/tsan.supp ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in build/bench/*_bench; do [ -x "$$b" ] && echo "== $$b" && "$$b" || true; done

build-fuzz/build.ninja: | deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVM_FUZZ=ON -DVM_TESTS=OFF -DVM_BENCH=OFF

# Builds every fuzz target and runs each briefly over its seed corpus
# (FUZZ_SECONDS per target; run a target by hand for longer campaigns).
# A corpus folder's seed-dirs file names more seed folders (the shared test
# files) that are used when they exist.
FUZZ_SECONDS ?= 60
fuzz: deps build-fuzz/build.ninja
	cmake --build build-fuzz -j $(JOBS)
	@for f in build-fuzz/fuzz/*_fuzz; do \
	  [ -x "$$f" ] || continue; n=$$(basename $$f); mkdir -p build-fuzz/corpus/$$n; \
	  echo "== $$n ($(FUZZ_SECONDS) s)"; \
	  extra=""; for d in $$(cat fuzz/corpus/$$n/seed-dirs 2>/dev/null); do [ -d "$$d" ] && extra="$$extra $$d"; done; \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/fuzz/lsan.supp $$f -max_total_time=$(FUZZ_SECONDS) build-fuzz/corpus/$$n fuzz/corpus/$$n $$extra || exit 1; \
	done

clean:
	rm -rf build build-asan build-tsan build-fuzz
