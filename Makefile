# Two commands: `make run [GAME=folder] [ARGS="..."]` and `make test`.
GAME ?= examples
ARGS ?=
JOBS ?= $(shell nproc)
CMAKE_GEN = -G Ninja
# Configures a build folder the first time and when its options change (kept
# in <folder>/make-options); otherwise ninja configures it again by itself
# whenever a CMake file changes.
configure = [ -f $(1)/build.ninja ] && [ "$$(cat $(1)/make-options 2>/dev/null)" = "$(2)" ] || \
	{ cmake -S . -B $(1) $(CMAKE_GEN) $(2) >/dev/null && echo "$(2)" > $(1)/make-options; }

.PHONY: run test deps build-run build-test build-tsan bench bench-frames fuzz clock-sweep

deps:
	@bash tools/deps.sh

build-run: deps
	@$(call configure,build/run,-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTOR_TESTS=OFF)
	@cmake --build build/run -j $(JOBS) --target vantor vantor-fatmake

run: build-run
	@bash tools/run.sh build/run/app/vantor "$(GAME)" $(ARGS)

build-test: deps
	@$(call configure,build/test,-DCMAKE_BUILD_TYPE=Debug -DVANTOR_SANITIZE=ON -DVANTOR_WERROR=ON)
	@cmake --build build/test -j $(JOBS)

build-tsan: deps
	@$(call configure,build/tsan,-DCMAKE_BUILD_TYPE=Debug -DVANTOR_TSAN=ON -DVANTOR_WERROR=ON)
	@cmake --build build/tsan -j $(JOBS)

test: build-test build-tsan
	@cd build/test && ctest --output-on-failure -j $(JOBS) -LE tsan
	@cd build/test && ctest --output-on-failure -j $(JOBS) -L tsan
	@cd build/tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j $(JOBS) -L tsan

BENCH_OPTIONS = -DCMAKE_BUILD_TYPE=Release -DVANTOR_TESTS=OFF -DVANTOR_BENCH=ON

bench:
	@bash tools/deps.sh bench
	@$(call configure,build/bench,$(BENCH_OPTIONS))
	@cmake --build build/bench -j $(JOBS)
	@python3 bench/frames_bench.py build/bench/app/vantor
	@for b in build/bench/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true
	@rm -rf build/bench/scene && mkdir -p build/bench/scene/data && cp bench/scene/*.py build/bench/scene/
	@python3 tools/example_art.py build/bench/scene/data
	@VANTOR_VIDEO=headless VANTOR_VBLANK=fast VANTOR_AUDIO=null \
		bash tools/run.sh build/bench/app/vantor build/bench/scene 2>&1 | grep "script scene"
	@rm -rf build/bench/startup && mkdir -p build/bench/startup/data && cp bench/startup/*.py build/bench/startup/
	@python3 tools/example_art.py build/bench/startup/data
	@python3 bench/startup_bench.py build/bench/app/vantor build/bench/startup
	@rm -rf build/bench/threads && mkdir -p build/bench/threads/data && cp bench/threads/*.py build/bench/threads/
	@python3 tools/example_art.py build/bench/threads/data
	@python3 bench/threads_bench.py build/bench/app/vantor build/bench/threads
	@rm -rf build/bench/image && mkdir -p build/bench/image/data && cp bench/image/*.py build/bench/image/
	@python3 tools/example_art.py build/bench/image/data
	@python3 bench/image_bench.py build/bench/app/vantor build/bench/image

# The frame scenes against pygame only: `make bench-frames [SCENES="labels game"] [PAIRS=9]`.
SCENES ?=
PAIRS ?= 9
bench-frames:
	@bash tools/deps.sh bench
	@$(call configure,build/bench,$(BENCH_OPTIONS))
	@cmake --build build/bench -j $(JOBS) --target vantor
	@python3 bench/frames_bench.py build/bench/app/vantor --pairs $(PAIRS) $(SCENES)

# New seeds of the game clock's generated games (tests/scripts/clock_games.py),
# from FIRST (by default a random one): `make clock-sweep [SEEDS=500] [FIRST=n]`.
SEEDS ?= 500
FIRST ?=
clock-sweep: build-test
	@first=$(if $(FIRST),$(FIRST),$$(python3 -c 'import random; print(random.randrange(10 ** 6, 10 ** 9))')); \
		python3 tests/scripts/clock_games.py --vantor build/test/app/vantor --seeds $$first-$$((first + $(SEEDS) - 1)) \
		--jobs $$(( ($(JOBS) + 2) / 3 ))

# The fuzz targets with clang and libFuzzer, each run FUZZ_SECONDS (never by `make test`).
FUZZ_SECONDS ?= 30
fuzz:
	@bash tools/deps.sh fuzz
	@cmake -S . -B build/fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DVANTOR_SANITIZE=ON -DVANTOR_FUZZ=ON -DVANTOR_TESTS=OFF >/dev/null
	@cmake --build build/fuzz -j $(JOBS) --target $$(cd build/fuzz && ninja -t targets all | grep -o '^fuzz/fuzz_[a-z0-9_]*' | sed 's|^fuzz/||' | sort -u)
	@bash fuzz/run.sh build/fuzz $(FUZZ_SECONDS) $(JOBS)
