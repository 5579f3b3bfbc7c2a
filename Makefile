# make run    build and start the simulator on a fresh frame root
# make test   build with sanitizers and run every test, the end-to-end ones included
# make bench  build and run the benchmarks
# make fuzz   build the fuzz targets with clang and run each for FUZZ_SECONDS
# make font   regenerate src/display/font_data.cpp from the font package

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
SECONDS ?=

.PHONY: all deps run test bench fuzz font clean

all: build/release/orvela

deps:
	@tools/deps

build/release/orvela: deps
	@cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELA_TESTS=OFF >/dev/null
	@cmake --build build/release -j $(JOBS)

run: build/release/orvela
	@sim/run $(if $(SECONDS),--seconds $(SECONDS)) $(if $(MODE),--mode $(MODE))

test: deps
	@cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVELA_SANITIZE=ON >/dev/null
	@cmake --build build/test -j $(JOBS)
	@cd build/test && ctest --output-on-failure -j $(JOBS)

bench: deps
	@cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVELA_TESTS=OFF -DORVELA_BENCH=ON >/dev/null
	@cmake --build build/bench -j $(JOBS)
	@for b in build/bench/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true

fuzz: deps
	@CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELA_TESTS=OFF -DORVELA_FUZZ=ON >/dev/null
	@cmake --build build/fuzz -j $(JOBS)
	@for f in build/fuzz/fuzz/fuzz_*; do \
	    name=$$(basename $$f); mkdir -p build/fuzz/corpus/$$name; \
	    echo "== $$name for $(FUZZ_SECONDS)s"; \
	    $$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 build/fuzz/corpus/$$name fuzz/corpus/$$name || exit 1; \
	done

font: deps
	@cmake -S . -B build/tools -G Ninja -DORVELA_TESTS=OFF -DORVELA_FONTGEN=ON >/dev/null
	@cmake --build build/tools --target fontgen -j $(JOBS)
	@build/tools/tools/fontgen/fontgen src/display/font_data.cpp

clean:
	rm -rf build
