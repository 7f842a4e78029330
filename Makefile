# Entry points for people and CI. CMake does the building; this file installs
# what a fresh Debian or Ubuntu machine lacks and drives it.
BUILD ?= build
BUILD_SANITIZE ?= build-sanitize
BUILD_TYPE ?= Release
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# Debian packages: to build and test the plugin, and the hosts the suite runs.
BUILD_PACKAGES := cmake g++ make pkg-config ladspa-sdk libfftw3-dev libsleef-dev libgtest-dev libgmock-dev \
                  libbenchmark-dev libsndfile1-dev binutils
HOST_PACKAGES := ffmpeg sox libsox-fmt-all gstreamer1.0-tools gstreamer1.0-plugins-base \
                 gstreamer1.0-plugins-good gstreamer1.0-plugins-bad \
                 pipewire pipewire-bin libspa-0.2-modules libpipewire-0.3-modules
DEMO_PACKAGES := espeak-ng sox libsox-fmt-all

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

define install_missing
	@missing=$$(for p in $(1); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing || \
	  { $(SUDO) apt-get update -q && $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; }; \
	fi
endef

.PHONY: all deps deps-test deps-demo build test test-sanitize bench install demo clean

all: build

deps:
	$(call install_missing,$(BUILD_PACKAGES))

deps-test: deps
	$(call install_missing,$(HOST_PACKAGES))

deps-demo: deps
	$(call install_missing,$(DEMO_PACKAGES))

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
	cmake --build $(BUILD) -j $(JOBS)

test: deps-test build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The same suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps-test
	cmake -S . -B $(BUILD_SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DMURMEX_SANITIZE=ON -DMURMEX_BENCHMARKS=OFF
	cmake --build $(BUILD_SANITIZE) -j $(JOBS)
	ctest --test-dir $(BUILD_SANITIZE) --output-on-failure -j $(JOBS) -LE no-sanitize

bench: build
	$(BUILD)/bench/murmex_bench

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

demo: deps-demo build
	bash tools/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD_SANITIZE)
