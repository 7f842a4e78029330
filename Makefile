# Entry points for people and CI. CMake does the building; this file installs
# what a fresh Debian or Ubuntu machine lacks and drives it.
BUILD ?= build
BUILD_SANITIZE ?= build-sanitize
BUILD_TSAN ?= build-tsan
BUILD_FUZZ ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_CORPUS ?= tests/fuzz/corpus
BUILD_TYPE ?= Release
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# Debian packages: to build and test the plugin (with the benchmarks and the
# peers they measure beside it, speexdsp and WebRTC), and the hosts the suite runs.
BUILD_PACKAGES := cmake g++ make pkg-config ladspa-sdk libfftw3-dev libsleef-dev libgtest-dev libgmock-dev \
                  libbenchmark-dev libspeexdsp-dev libwebrtc-audio-processing-dev libsndfile1-dev binutils \
                  lv2-dev liblilv-dev
HOST_PACKAGES := ffmpeg sox libsox-fmt-all gstreamer1.0-tools gstreamer1.0-plugins-base \
                 gstreamer1.0-plugins-good gstreamer1.0-plugins-bad \
                 pipewire pipewire-bin libspa-0.2-modules libpipewire-0.3-modules \
                 sordi lilv-utils
DEMO_PACKAGES := espeak-ng sox libsox-fmt-all
# The checks beyond the suite: valgrind (run by `make test`), and Clang with
# its sanitizer and libFuzzer runtimes for `make fuzz`.
CHECK_PACKAGES := valgrind clang libclang-rt-14-dev

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

define install_missing
	@missing=$$(for p in $(1); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing || \
	  { $(SUDO) apt-get update -q && $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; }; \
	fi
endef

.PHONY: all deps deps-test deps-demo build test test-sanitize test-tsan fuzz bench install uninstall demo clean

all: build

deps:
	$(call install_missing,$(BUILD_PACKAGES))

deps-test: deps
	$(call install_missing,$(HOST_PACKAGES) $(CHECK_PACKAGES))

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

# The stress test (sixteen threads changing frame sizes, concurrent first
# descriptor requests, instances made and destroyed alongside) under TSan.
test-tsan: deps
	cmake -S . -B $(BUILD_TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMURMEX_TSAN=ON -DMURMEX_BENCHMARKS=OFF -DMURMEX_TOOLS=OFF -DMURMEX_LV2=OFF
	cmake --build $(BUILD_TSAN) -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1 ctest --test-dir $(BUILD_TSAN) --output-on-failure -j $(JOBS)

# libFuzzer over the ASan+UBSan module, built with Clang, for FUZZ_SECONDS.
# New inputs go to a scratch folder; the committed corpus only seeds it.
fuzz: deps-test
	cmake -S . -B $(BUILD_FUZZ) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMURMEX_FUZZ=ON \
	      -DMURMEX_TESTS=OFF -DMURMEX_BENCHMARKS=OFF -DMURMEX_TOOLS=OFF -DMURMEX_LV2=OFF
	cmake --build $(BUILD_FUZZ) -j $(JOBS)
	rm -rf $(BUILD_FUZZ)/corpus && mkdir -p $(BUILD_FUZZ)/corpus $(BUILD_FUZZ)/artifacts
	$(BUILD_FUZZ)/tests/fuzz/ladspa_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=1024 -close_fd_mask=3 \
	    -print_final_stats=1 -artifact_prefix=$(BUILD_FUZZ)/artifacts/ $(BUILD_FUZZ)/corpus $(FUZZ_CORPUS)

bench: build
	$(BUILD)/bench/murmex_bench

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Removes exactly the files the last `make install` from $(BUILD) put in
# place, as CMake listed them in its install manifest.
uninstall:
	@test -f $(BUILD)/install_manifest.txt || \
	  { echo "$(BUILD)/install_manifest.txt not found: nothing was installed from $(BUILD)"; exit 1; }
	@while IFS= read -r file || [ -n "$$file" ]; do \
	  if [ -e "$$file" ] || [ -L "$$file" ]; then rm -f -- "$$file" && echo "Removed $$file"; fi; \
	done < $(BUILD)/install_manifest.txt

demo: deps-demo build
	bash tools/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD_SANITIZE) $(BUILD_TSAN) $(BUILD_FUZZ)
