# The two entry points of the quick start are `make demo` and `make check`;
# each installs what it needs, configures and builds.

BUILD_PACKAGES := cmake make g++ libgtest-dev
CHECK_PACKAGES := $(BUILD_PACKAGES) bats gnupg pgpgpg
JOBS := $(shell nproc)

.PHONY: all check build-check clean

all: build/envel

build/envel: FORCE
	@scripts/need-packages $(BUILD_PACKAGES)
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DENVEL_TESTS=OFF
	cmake --build build -j $(JOBS)

check:
	@scripts/need-packages $(CHECK_PACKAGES)
	cmake -S . -B build-check -DCMAKE_BUILD_TYPE=Debug -DENVEL_SANITIZE=ON
	cmake --build build-check -j $(JOBS)
	ctest --test-dir build-check --output-on-failure -j $(JOBS)

clean:
	rm -rf build build-check

FORCE:
