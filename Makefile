# make run    build and start the simulator (its frame root is kept between runs; FRESH=1 lays
#             it out anew)
# make test   build with sanitizers and run every test, the end-to-end ones included; also
#             build the benchmarks and fuzz targets, run each fuzz target briefly, and prove
#             that a fresh clone without the shared corpora builds and passes
# make bench  build and run the benchmarks
# make fuzz   build the fuzz targets with clang and run each for FUZZ_SECONDS, FUZZ_JOBS at once
# make soak   build without sanitizers and run the soak driver for MINUTES (30 by default):
#             the whole frame under random use and faults, then KILLS (40) power cuts;
#             samples and plot in build/soak
# make font   regenerate src/display/font_data.cpp from the font package
# make deb    build the Debian package into build/deb and check it with lintian
# make mutate one-line mutants of the source, each built and tried alone against the tests
#             (ROOM=..., FILE=..., LIMIT=N or EVERY=K, WORKERS=W); not part of make test

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= $(JOBS)
SECONDS ?=
MINUTES ?= 30
KILLS ?= 40
SOAK_SEED ?=

.PHONY: all deps deb run test bench bench-build fuzz fuzz-build soak font clean mutate

all: build/release/orvela

deps:
	@tools/deps

build/release/orvela: deps
	@cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELA_TESTS=OFF >/dev/null
	@cmake --build build/release -j $(JOBS)

run: build/release/orvela
	@sim/run $(if $(SECONDS),--seconds $(SECONDS)) $(if $(MODE),--mode $(MODE)) $(if $(filter 1,$(FRESH)),--fresh)

# Every step runs even when an earlier one failed, so one run reports everything; the
# steps that failed are named at the end and make the target fail.
test: deps
	@failed=; \
	step() { name=$$1; shift; echo "== $$name"; "$$@" || { echo "== $$name: FAILED"; failed="$$failed$${failed:+, }$$name"; }; }; \
	step "the test build" sh -c 'cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVELA_SANITIZE=ON >/dev/null && cmake --build build/test -j $(JOBS)'; \
	step "the unit and end-to-end tests" sh -c 'cd build/test && ctest --output-on-failure -j $(JOBS)'; \
	step "the benchmark build" $(MAKE) --no-print-directory bench-build WERROR=ON; \
	step "the fuzz build" $(MAKE) --no-print-directory fuzz-build WERROR=ON; \
	step "the fuzz runs" fuzz/run 3; \
	step "the fresh clone" tests/fresh-clone; \
	if [ -n "$$failed" ]; then echo "make test: failed: $$failed"; exit 1; fi; \
	echo "make test: every step passed"

WERROR ?= OFF

bench-build: deps
	@cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVELA_TESTS=OFF -DORVELA_BENCH=ON -DORVELA_WERROR=$(WERROR) >/dev/null
	@cmake --build build/bench -j $(JOBS)

bench: bench-build
	@for b in build/bench/bench/bench_*; do [ -x "$$b" ] && "$$b"; done; true

fuzz-build: deps
	@CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELA_TESTS=OFF -DORVELA_FUZZ=ON -DORVELA_WERROR=$(WERROR) >/dev/null
	@cmake --build build/fuzz -j $(JOBS)

fuzz: fuzz-build
	@FUZZ_JOBS=$(FUZZ_JOBS) fuzz/run $(FUZZ_SECONDS)

soak: deps
	@cmake -S . -B build/soak -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build/soak -j $(JOBS) --target orvela_soak
	@build/soak/tests/orvela-soak --minutes $(MINUTES) --kills $(KILLS) --out build/soak $(if $(SOAK_SEED),--seed $(SOAK_SEED))

font: deps
	@cmake -S . -B build/tools -G Ninja -DORVELA_TESTS=OFF -DORVELA_FONTGEN=ON >/dev/null
	@cmake --build build/tools --target fontgen -j $(JOBS)
	@build/tools/tools/fontgen/fontgen src/display/font_data.cpp

clean:
	rm -rf build

# The mutation run: tools/mutate prints per room the mutants, those caught and those that
# survived; its results stay in build/mutate/results.txt.
ROOM ?=
FILE ?=
LIMIT ?=
EVERY ?=
WORKERS ?=
mutate: deps
	@tools/mutate $(foreach r,$(ROOM),--room $(r)) $(foreach f,$(FILE),--file $(f)) \
	    $(if $(LIMIT),--limit $(LIMIT)) $(if $(EVERY),--every $(EVERY)) $(if $(WORKERS),--workers $(WORKERS))

# The version is read from the changelog once tools/deps has installed dpkg-dev (a
# fresh machine has only make). Only what the package's build needs is installed (its
# Build-Depends and lintian), not the tests' and the simulator's list.
deb:
	@tools/deps --package
	@v=$$(dpkg-parsechangelog -l debian/changelog -S Version) && \
	rm -rf build/deb && mkdir -p build/deb/orvela-$$v && \
	tar --exclude=./build --exclude=./.git -cf - . | tar -xf - -C build/deb/orvela-$$v && \
	( cd build/deb/orvela-$$v && dpkg-buildpackage -b -us -uc -j$(JOBS) >../build.log 2>&1 ) \
	    || { tail -30 build/deb/build.log; exit 1; }; \
	lintian --fail-on error build/deb/orvela_$${v}_*.deb && ls build/deb/orvela_$${v}_*.deb
