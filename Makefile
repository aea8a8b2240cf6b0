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

.PHONY: run test deps build-run build-test build-tsan build-opt-test bench bench-frames fuzz clock-sweep

deps:
	@bash tools/deps.sh

# The optimised program, one build in one folder: `make run` runs it, `make
# bench` measures it, `make test` runs the script cases and the unit
# programs with it (they link the same objects, not optimised again at
# their link). Release: -O3, link-time optimisation, the static C++ library,
# libpng, zlib, expat and interpreter.
OPT_DIR = build/run
OPT_OPTIONS = -DCMAKE_BUILD_TYPE=Release -DVANTOR_BENCH=ON

build-run: deps
	@$(call configure,$(OPT_DIR),$(OPT_OPTIONS))
	@cmake --build $(OPT_DIR) -j $(JOBS) --target vantor vantor-fatmake

run: build-run
	@bash tools/run.sh $(OPT_DIR)/app/vantor "$(GAME)" $(ARGS)

build-test: deps
	@$(call configure,build/test,-DCMAKE_BUILD_TYPE=Debug -DVANTOR_SANITIZE=ON -DVANTOR_WERROR=ON)
	@cmake --build build/test -j $(JOBS)

# Only what its phase runs: the thread suites and vantor.
build-tsan: deps
	@$(call configure,build/tsan,-DCMAKE_BUILD_TYPE=Debug -DVANTOR_TSAN=ON -DVANTOR_WERROR=ON)
	@cmake --build build/tsan -j $(JOBS) --target vantor_test_programs

build-opt-test: deps
	@$(call configure,$(OPT_DIR),$(OPT_OPTIONS))
	@cmake --build $(OPT_DIR) -j $(JOBS) --target vantor_test_programs

test: build-test build-tsan build-opt-test
	@cd build/test && ctest --output-on-failure -j $(JOBS) -LE tsan
	@cd build/test && ctest --output-on-failure -j $(JOBS) -L tsan
	@cd build/tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j $(JOBS) -L tsan
	@cd $(OPT_DIR) && ctest --output-on-failure -j $(JOBS) -L "^(unit|script)$$"

BENCH = $(OPT_DIR)/bench

bench:
	@bash tools/deps.sh bench
	@$(call configure,$(OPT_DIR),$(OPT_OPTIONS))
	@cmake --build $(OPT_DIR) -j $(JOBS) --target vantor vantor_bench_programs
	@python3 bench/frames_bench.py $(OPT_DIR)/app/vantor
	@for b in $(BENCH)/bench_*; do [ -x "$$b" ] && "$$b"; done; true
	@rm -rf $(BENCH)/scene && mkdir -p $(BENCH)/scene/data && cp bench/scene/*.py $(BENCH)/scene/
	@python3 tools/example_art.py $(BENCH)/scene/data
	@VANTOR_VIDEO=headless VANTOR_VBLANK=fast VANTOR_AUDIO=null \
		bash tools/run.sh $(OPT_DIR)/app/vantor $(BENCH)/scene 2>&1 | grep "script scene"
	@rm -rf $(BENCH)/startup && mkdir -p $(BENCH)/startup/data && cp bench/startup/*.py $(BENCH)/startup/
	@python3 tools/example_art.py $(BENCH)/startup/data
	@python3 bench/startup_bench.py $(OPT_DIR)/app/vantor $(BENCH)/startup
	@rm -rf $(BENCH)/threads && mkdir -p $(BENCH)/threads/data && cp bench/threads/*.py $(BENCH)/threads/
	@python3 tools/example_art.py $(BENCH)/threads/data
	@python3 bench/threads_bench.py $(OPT_DIR)/app/vantor $(BENCH)/threads
	@rm -rf $(BENCH)/image && mkdir -p $(BENCH)/image/data && cp bench/image/*.py $(BENCH)/image/
	@python3 tools/example_art.py $(BENCH)/image/data
	@python3 bench/image_bench.py $(OPT_DIR)/app/vantor $(BENCH)/image

# The frame scenes against pygame only: `make bench-frames [SCENES="labels game"] [PAIRS=9]`.
SCENES ?=
PAIRS ?= 9
bench-frames:
	@bash tools/deps.sh bench
	@$(call configure,$(OPT_DIR),$(OPT_OPTIONS))
	@cmake --build $(OPT_DIR) -j $(JOBS) --target vantor
	@python3 bench/frames_bench.py $(OPT_DIR)/app/vantor --pairs $(PAIRS) $(SCENES)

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
