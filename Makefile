# The two entry points of the quick start are `make demo` and `make check`;
# each installs what it needs, configures and builds.

BUILD_PACKAGES := cmake make g++
CHECK_PACKAGES := $(BUILD_PACKAGES) libgtest-dev bats gnupg pgpgpg strace
JOBS := $(shell nproc)

DEMO_PACKAGES := $(BUILD_PACKAGES) gnupg pgpgpg

.PHONY: all demo check clean

all: build/envel

build/envel: FORCE
	@scripts/need-packages $(BUILD_PACKAGES)
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DENVEL_TESTS=OFF
	cmake --build build -j $(JOBS)

demo:
	@scripts/need-packages $(DEMO_PACKAGES)
	@$(MAKE) --no-print-directory build/envel
	@scripts/demo build/envel

check:
	@scripts/need-packages $(CHECK_PACKAGES)
	cmake -S . -B build-check -DCMAKE_BUILD_TYPE=Debug -DENVEL_SANITIZE=ON
	cmake --build build-check -j $(JOBS)
	ctest --test-dir build-check --output-on-failure -j $(JOBS)

clean:
	rm -rf build build-check

FORCE:
