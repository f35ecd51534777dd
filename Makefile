# SPDX-License-Identifier: MIT
# The two entry points of the quick start are `make demo` and `make check`;
# each installs what it needs, configures and builds.

# The packages that each target needs, one list a target, all in this one
# place: the target installs its whole list, once, before it configures
# anything (scripts/need-packages), and `make deps TARGET=NAME` installs one
# list as root. $(sort) drops the names that two parts share.
BUILD_PACKAGES := cmake make g++ libacl1-dev
# The unit tests, and the black-box suites with a stand-in pgp and the real
# one; getfacl and setfacl show that a rebuilt article keeps its ACL.
TEST_PACKAGES := $(BUILD_PACKAGES) libgtest-dev bats gnupg pgpgpg acl strace
# The real-client suites drive mutt, neomutt and s-nail, and tin and slrn
# against a private INN server; alpine, aerc and bsd-mailx compose through
# envel too; perl decodes the quoted-printable text that alpine and aerc send.
CLIENT_PACKAGES := mutt neomutt s-nail tin slrn inn2 tmux pinentry-tty man-db file \
	alpine aerc bsd-mailx perl
# The reliability experiments trace and fault envel with strace, run it under
# valgrind and fuzz its units with clang's libFuzzer.
RELIABILITY_PACKAGES := $(BUILD_PACKAGES) strace valgrind clang libclang-rt-14-dev
# dpkg-buildpackage (build-essential is what it checks for first) and
# debian/control's Build-Depends, the tests' included.
PACKAGE_PACKAGES := $(sort $(TEST_PACKAGES) build-essential dpkg-dev debhelper)
# The package suite runs lintian, hardening-check (devscripts), git archive
# and mandoc's lint, which finds the pages that the manual page refers to;
# autopkgtest runs debian/tests against the installed package (README).
PACKAGE_CHECK_PACKAGES := $(PACKAGE_PACKAGES) lintian devscripts autopkgtest file git mandoc
CHECK_PACKAGES := $(sort $(TEST_PACKAGES) $(CLIENT_PACKAGES) $(RELIABILITY_PACKAGES) \
	$(PACKAGE_CHECK_PACKAGES))
DEMO_PACKAGES := $(sort $(BUILD_PACKAGES) gnupg pgpgpg)
# gcc and its C library build the floors, the limit and the stand-in pgp that
# `make bench` measures against; gnuplot draws its pictures.
BENCH_PACKAGES := $(sort $(BUILD_PACKAGES) gcc libc6-dev hyperfine valgrind gnupg pgpgpg gnuplot-nox)
MUTATE_PACKAGES := $(sort $(TEST_PACKAGES) perl)
# gcovr reads the counts that `make coverage` gathers.
COVERAGE_PACKAGES := $(sort $(TEST_PACKAGES) gcovr)
JOBS := $(shell nproc)
PREFIX ?= /usr/local
# The Release build of `make`, `make demo` and `make install`.
RELEASE_BUILD ?= build

# Installs the packages of one target, as root: `sudo make deps TARGET=check`.
# scripts/need-packages names this line to a user who is not root.
TARGET ?= check
TARGETS_WITH_LISTS := build check demo package bench mutate coverage reliability
.PHONY: deps
deps:
	@case " $(TARGETS_WITH_LISTS) " in *" $(TARGET) "*) ;; \
	*) echo "make deps: no package list for TARGET=$(TARGET); one of: $(TARGETS_WITH_LISTS)" >&2; exit 2 ;; esac
	@ENVEL_PACKAGES_FOR=$(TARGET) scripts/need-packages $(PACKAGES_$(TARGET))

PACKAGES_build := $(BUILD_PACKAGES)
PACKAGES_check := $(CHECK_PACKAGES)
PACKAGES_demo := $(DEMO_PACKAGES)
PACKAGES_package := $(PACKAGE_PACKAGES)
PACKAGES_bench := $(BENCH_PACKAGES)
PACKAGES_mutate := $(MUTATE_PACKAGES)
PACKAGES_coverage := $(COVERAGE_PACKAGES)
PACKAGES_reliability := $(RELIABILITY_PACKAGES)
# The packages of one target, or the line that installs them, before the
# target's first step.
need = @ENVEL_PACKAGES_FOR=$(1) scripts/need-packages $(PACKAGES_$(1))

.PHONY: all demo check reliability fuzz fuzz-build install uninstall dist package bench clean

all: $(RELEASE_BUILD)/envel

$(RELEASE_BUILD)/envel: FORCE
	$(call need,build)
	cmake -S . -B $(RELEASE_BUILD) -DCMAKE_BUILD_TYPE=Release -DENVEL_TESTS=OFF
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

demo:
	$(call need,demo)
	@$(MAKE) --no-print-directory $(RELEASE_BUILD)/envel
	@scripts/demo $(RELEASE_BUILD)/envel

# The unit tests on small blocks first, then every CTest label but
# reliability, whose experiments follow with their summary lines. The list
# of skipped cases prints also when a case failed.
check:
	$(call need,check)
	@$(MAKE) --no-print-directory check-small-blocks
	cmake -S . -B build-check -DCMAKE_BUILD_TYPE=Debug -DENVEL_SANITIZE=ON
	cmake --build build-check -j $(JOBS)
	@status=0; ctest --test-dir build-check --output-on-failure -j $(JOBS) -LE reliability || status=$$?; \
		scripts/skipped-tests build-check; exit $$status
	$(MAKE) --no-print-directory reliability

# The unit tests again on blocks of 16 bytes, so that inputs of a few dozen
# bytes cross every block edge of every reader; `make check` runs them first.
SMALL_BLOCK_SIZE ?= 16
.PHONY: check-small-blocks
check-small-blocks:
	@scripts/need-packages $(BUILD_PACKAGES) libgtest-dev
	cmake -S . -B build-check-small -DCMAKE_BUILD_TYPE=Debug -DENVEL_SANITIZE=ON \
		-DENVEL_BLOCK_SIZE=$(SMALL_BLOCK_SIZE)
	cmake --build build-check-small -j $(JOBS) --target unit_tests
	build-check-small/tests/unit_tests --gtest_brief=1

# The eight reliability experiments of tests/reliability, one summary line
# each; the fuzzer runs for 30 seconds here, as long as asked in `make fuzz`.
reliability:
	$(call need,reliability)
	cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=RelWithDebInfo -DENVEL_TESTS=OFF
	cmake --build build-rel -j $(JOBS) --target envel
	cmake -S . -B build-rel-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DENVEL_SANITIZE=ON -DENVEL_TESTS=OFF
	cmake --build build-rel-asan -j $(JOBS) --target envel
	@$(MAKE) --no-print-directory fuzz-build
	ENVEL=build-rel/envel ENVEL_ASAN=build-rel-asan/envel FUZZER=build-fuzz/fuzz/envel_fuzz \
		FUZZER_MEMORY=build-fuzz/fuzz/envel_fuzz_memory \
		FUZZ_SECONDS=30 FUZZ_ARTIFACTS=build-fuzz/artifacts tests/reliability/run-all.sh

# `make fuzz FUZZ_SECONDS=N` fuzzes for N seconds, one worker a core, and
# keeps the inputs it finds in build-fuzz/corpus, so that the next run goes
# on from there. The fuzz targets read in blocks of 16 bytes, so that short
# inputs cross every block edge.
FUZZ_SECONDS ?= 600
fuzz: fuzz-build
	FUZZER=build-fuzz/fuzz/envel_fuzz FUZZER_MEMORY=build-fuzz/fuzz/envel_fuzz_memory \
		FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_WORKERS=$(JOBS) FUZZ_CORPUS=build-fuzz/corpus \
		FUZZ_ARTIFACTS=build-fuzz/artifacts tests/reliability/fuzz.sh

fuzz-build:
	$(call need,reliability)
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
		-DENVEL_FUZZ=ON -DENVEL_TESTS=OFF -DENVEL_BLOCK_SIZE=$(SMALL_BLOCK_SIZE)
	cmake --build build-fuzz -j $(JOBS) --target envel_fuzz envel_fuzz_memory

# Faults of the kinds real bugs are, listed in tests/mutation/mutations, each
# made in a copy of the tree under build-mutate; the unit tests of both block
# sizes and the cli suites must catch every one.
.PHONY: mutate clean-test-builds
mutate:
	$(call need,mutate)
	JOBS=$(JOBS) tests/mutation/run build-mutate

clean: clean-test-builds
clean-test-builds:
	rm -rf build-check-small build-mutate

# Line and branch coverage of src/ by the unit and cli suites, from a build
# of its own in build-coverage: the figures, then each file's lines with a
# branch that no test took (README, "Coverage"). The branches of exceptions,
# which envel never throws, and those the compiler proved unreachable are
# left out. The suites run envel as another user too, which may write the
# counts of a run without arguments, made here first; a suite that traces
# every file envel writes skips that case.
COVERAGE_BUILD := build-coverage
.PHONY: coverage clean-coverage
coverage:
	$(call need,coverage)
	cmake -S . -B $(COVERAGE_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=--coverage \
		-DCMAKE_EXE_LINKER_FLAGS=--coverage
	cmake --build $(COVERAGE_BUILD) -j $(JOBS) --target envel envel_traceable unit_tests
	find $(COVERAGE_BUILD) -name '*.gcda' -delete
	$(COVERAGE_BUILD)/envel >/dev/null 2>&1 || true
	find $(COVERAGE_BUILD) -name '*.gcda' -exec chmod a+w {} +
	ENVEL_COVERAGE_BUILD=1 ctest --test-dir $(COVERAGE_BUILD) -L '^(unit|cli)$$' -j $(JOBS) --output-on-failure
	gcovr --root . --object-directory $(COVERAGE_BUILD) --filter 'src/' --exclude-throw-branches \
		--exclude-unreachable-branches --branches --txt - --print-summary
clean: clean-coverage
clean-coverage:
	rm -rf $(COVERAGE_BUILD)

# `make install PREFIX=... DESTDIR=...` is the short form of
# cmake --install --strip. It builds only in a build tree of the calling
# user's own: `sudo make install` installs the user's build as it is, rather
# than building again as root; the manifest it writes goes back to the
# tree's owner, so that the owner's next install can write it again.
install:
	$(call need,build)
	@if [ ! -e $(RELEASE_BUILD) ] || [ -O $(RELEASE_BUILD) ]; then \
		$(MAKE) --no-print-directory $(RELEASE_BUILD)/envel; \
	else \
		echo "Installing $(RELEASE_BUILD)/ as its owner built it; to rebuild, run make as that user"; \
	fi
	DESTDIR="$(DESTDIR)" cmake --install $(RELEASE_BUILD) --prefix "$(PREFIX)" --strip
	@printf '%s' "$(DESTDIR)" > $(RELEASE_BUILD)/install_destdir.txt
	@[ -O $(RELEASE_BUILD) ] || chown --reference=$(RELEASE_BUILD) \
		$(RELEASE_BUILD)/install_manifest.txt $(RELEASE_BUILD)/install_destdir.txt

# Removes what the last `make install` put in place, under the same DESTDIR.
uninstall:
	DESTDIR="$(DESTDIR)" scripts/uninstall $(RELEASE_BUILD)

# The release tarball envel-VERSION.tar.gz, in build-dist/.
dist:
	scripts/dist build-dist

# The source and binary packages, built by dpkg-buildpackage from `make
# dist`'s tarball, all in build-pkg/.
package:
	$(call need,package)
	scripts/build-deb build-pkg

# Ratios against the least commands that do the same work, written to
# bench/results.md; not part of `make check`, and never fails on a time.
bench:
	$(call need,bench)
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DENVEL_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	bench/run build-bench/envel bench/results.md

clean:
	rm -rf build build-check build-dist build-pkg build-rel build-rel-asan build-fuzz build-bench

FORCE:
