# Entry points for people and CI. CMake does the building; this file installs
# what a fresh Debian or Ubuntu machine lacks and drives it.
BUILD ?= build
BUILD_SANITIZE ?= build-sanitize
BUILD_TSAN ?= build-tsan
BUILD_FUZZ ?= build-fuzz
BUILD_ARM64 ?= build-arm64
FUZZ_SECONDS ?= 60
FUZZ_CORPUS ?= tests/fuzz/corpus
BUILD_TYPE ?= Release
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# Debian packages: to build and test the plugin (with the benchmarks and the
# peers they measure beside it, speexdsp and WebRTC), and the hosts the suite runs.
BUILD_PACKAGES := cmake g++ make pkg-config ladspa-sdk libfftw3-dev libsleef-dev libxsimd-dev libgtest-dev libgmock-dev \
                  libbenchmark-dev libspeexdsp-dev libwebrtc-audio-processing-dev libsndfile1-dev binutils \
                  lv2-dev liblilv-dev
HOST_PACKAGES := ffmpeg sox libsox-fmt-all gstreamer1.0-tools gstreamer1.0-plugins-base \
                 gstreamer1.0-plugins-good gstreamer1.0-plugins-bad \
                 pipewire pipewire-bin libspa-0.2-modules libpipewire-0.3-modules \
                 sordi lilv-utils
DEMO_PACKAGES := espeak-ng sox libsox-fmt-all gnuplot-nox ffmpeg
# The arm64 leg on an x86-64 Debian: the cross compiler, qemu-user to run what
# it builds, and the arm64 libraries beside the native ones (multiarch);
# xsimd's headers are the native package's.
ARM64_PACKAGES := g++-aarch64-linux-gnu qemu-user libfftw3-dev:arm64 libsleef-dev:arm64 libsndfile1-dev:arm64 \
                  libgtest-dev:arm64 libgmock-dev:arm64 lv2-dev:arm64 liblilv-dev:arm64
# Its configure options beyond the toolchain: none, so that it tests the
# default build, NEON kernels and SLEEF's AdvSIMD functions
# (-DMURMEX_SCALAR_MATH=ON would test the C library's math instead).
ARM64_CMAKE_ARGS :=
# valgrind, which `make test` runs, and strace, through which it sees the
# tool sync OUTPUT's folder. Clang is for `make fuzz` alone; its
# sanitizer and libFuzzer runtimes come in a package named after the Clang
# version, which tools/clang-runtime-package.sh finds for the installed one.
CHECK_PACKAGES := valgrind strace
# gnuplot, which draws murmex-denoise --picture, and GNU parallel, which runs
# the README's archive example; the tool's tests run both.
TOOL_TEST_PACKAGES := gnuplot-nox parallel
FUZZ_PACKAGES := clang
# The layout check of the files a change touches.
FORMAT_PACKAGES := clang-format git
# What tools/bench-tool.sh makes its files with and times with.
BENCH_TOOL_PACKAGES := sox time util-linux
# What tools/how-it-works-figures.sh draws with.
FIGURE_PACKAGES := gnuplot-nox
# What tools/quality/quality.py speaks, converts and measures with (Debian's
# own Python, /usr/bin/python3, which these modules are for), and what the
# peers it measures beside the tool are built from: peer-denoise, built with
# the benchmarks, links speexdsp and WebRTC and reads files with libsndfile.
QUALITY_PACKAGES := python3-numpy python3-scipy espeak-ng sox libsox-fmt-all ffmpeg \
                    libbenchmark-dev libspeexdsp-dev libwebrtc-audio-processing-dev libsndfile1-dev
# Extra arguments for it: more build trees to compare (--build DIR), the
# tool's --filter-length L and --fast, --no-chains.
QUALITY_ARGS ?=
# What tools/chains/chains.py makes its recording chains and speech with and
# measures with: Debian's ffmpeg brings the Opus, MP3, AAC and Vorbis
# encoders and soxr along.
CHAINS_PACKAGES := python3-numpy python3-scipy espeak-ng sox libsox-fmt-all ffmpeg
# Extra arguments for it: --only REGEX, --noises, --lengths, --compare OLD.tsv.
CHAINS_ARGS ?=

SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

define install_missing
	@missing=$$(for p in $(1); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing:" $$missing; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing || \
	  { $(SUDO) apt-get update -q && $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; }; \
	fi
endef

.PHONY: all deps deps-test deps-demo deps-fuzz deps-arm64 build test test-sanitize test-tsan test-arm64 fuzz fuzz-tool bench bench-tool check-format figures quality chains install uninstall demo clean

all: build

deps:
	$(call install_missing,$(BUILD_PACKAGES))

deps-test: deps
	$(call install_missing,$(HOST_PACKAGES) $(CHECK_PACKAGES) $(TOOL_TEST_PACKAGES))

deps-demo: deps
	$(call install_missing,$(DEMO_PACKAGES))

deps-arm64: deps-test
	@dpkg --print-foreign-architectures | grep -qx arm64 || \
	  { echo "Adding the arm64 architecture"; $(SUDO) dpkg --add-architecture arm64; }
	$(call install_missing,$(ARM64_PACKAGES))

deps-fuzz: deps
	$(call install_missing,$(FUZZ_PACKAGES))
	@runtime=$$(bash tools/clang-runtime-package.sh clang++) || exit 1; \
	if [ -n "$$runtime" ]; then \
	  echo "Installing:" $$runtime; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$runtime; \
	fi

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

# The suite cross-built for arm64 and run under qemu-user, the programs the
# tests start included; the tests of real hosts and valgrind, which cannot
# load an arm64 plugin, are listed as skipped. No benchmarks: an emulator's
# speed says nothing of a processor's. The timeout ends a test that waits on
# an emulated child forever (the slowest take about 90 s under qemu).
test-arm64: deps-arm64
	cmake -S . -B $(BUILD_ARM64) -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	      -DMURMEX_BENCHMARKS=OFF $(ARM64_CMAKE_ARGS)
	cmake --build $(BUILD_ARM64) -j $(JOBS)
	ctest --test-dir $(BUILD_ARM64) --output-on-failure -j $(JOBS) --timeout 600

# libFuzzer over the ASan+UBSan module, built with Clang, for FUZZ_SECONDS.
# New inputs go to a scratch folder; the committed corpus only seeds it.
fuzz: deps-fuzz
	cmake -S . -B $(BUILD_FUZZ) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMURMEX_FUZZ=ON \
	      -DMURMEX_TESTS=OFF -DMURMEX_BENCHMARKS=OFF -DMURMEX_TOOLS=OFF -DMURMEX_LV2=OFF
	cmake --build $(BUILD_FUZZ) -j $(JOBS)
	rm -rf $(BUILD_FUZZ)/corpus && mkdir -p $(BUILD_FUZZ)/corpus $(BUILD_FUZZ)/artifacts
	$(BUILD_FUZZ)/tests/fuzz/ladspa_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=1024 -close_fd_mask=3 \
	    -print_final_stats=1 -artifact_prefix=$(BUILD_FUZZ)/artifacts/ $(BUILD_FUZZ)/corpus $(FUZZ_CORPUS)

# murmex-denoise's input reading fuzzed for FUZZ_SECONDS under ASan+UBSan:
# mutated copies of the small files in tests/denoise/corpus through the
# sanitizer build of the tool. Inputs that fail go to
# $(BUILD_SANITIZE)/tests/denoise/fuzz-artifacts.
fuzz-tool: deps-test
	cmake -S . -B $(BUILD_SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DMURMEX_SANITIZE=ON -DMURMEX_BENCHMARKS=OFF
	cmake --build $(BUILD_SANITIZE) -j $(JOBS) --target denoise_tests
	MURMEX_TOOL_FUZZ_SECONDS=$(FUZZ_SECONDS) $(BUILD_SANITIZE)/tests/denoise/denoise_tests --gtest_filter='ToolFuzz.*'

bench: build
	$(BUILD)/bench/murmex_bench

# murmex-denoise on many files and on a stereo file's channels, against one
# file at a time on one thread (tools/bench-tool.sh: ROUNDS, CORES2, CORES8,
# BASELINE=an older murmex-denoise).
bench-tool: build
	$(call install_missing,$(BENCH_TOOL_PACKAGES))
	bash tools/bench-tool.sh $(BUILD)

# clang-format over the C++ files changed since the merge-base with
# origin/main (or since HEAD~1 on main); FORMAT_BASE overrides the base.
check-format:
	$(call install_missing,$(FORMAT_PACKAGES))
	bash tools/check-format.sh $(FORMAT_BASE)

# The figures of docs/how-it-works.md, drawn from the processor's own output.
figures: build
	$(call install_missing,$(FIGURE_PACKAGES))
	bash tools/how-it-works-figures.sh $(BUILD)

# murmex-denoise (at its defaults, and with --adaptive when it has it) beside
# speexdsp and WebRTC on spoken sentences over five noises at four SNRs: one
# table of SNR and STOI gains, pause attenuation, speech kept, musical noise
# and transparency; then SNR and STOI gains through everyday recording
# chains (not part of `make test`).
quality: deps
	$(call install_missing,$(QUALITY_PACKAGES))
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DMURMEX_BENCHMARKS=ON
	cmake --build $(BUILD) -j $(JOBS) --target murmex-denoise peer-denoise
	/usr/bin/python3 tools/quality/quality.py --build $(BUILD) --work $(BUILD)/quality --jobs $(JOBS) $(QUALITY_ARGS)

# The automatic noise model on some eighty recording chains over four noises
# at three filter lengths: noise reduction short of full band, speech change
# beside full band, recovery after lead-ins (not part of `make test`).
chains: build
	$(call install_missing,$(CHAINS_PACKAGES))
	/usr/bin/python3 tools/chains/chains.py --build $(BUILD) --work $(BUILD)/chains --jobs $(JOBS) $(CHAINS_ARGS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Removes exactly the files the last `make install` from $(BUILD) put in
# place, as CMake listed them in its install manifest, then the folders that
# install made (recorded in install_folders.txt) once they are empty, deepest
# first, and the LV2 bundle's folder, which holds nothing but the bundle.
uninstall:
	@test -f $(BUILD)/install_manifest.txt || \
	  { echo "$(BUILD)/install_manifest.txt not found: nothing was installed from $(BUILD)"; exit 1; }
	@while IFS= read -r file || [ -n "$$file" ]; do \
	  if [ -e "$$file" ] || [ -L "$$file" ]; then rm -f -- "$$file" && echo "Removed $$file"; fi; \
	done < $(BUILD)/install_manifest.txt
	@{ grep '/murmex\.lv2/[^/]*$$' $(BUILD)/install_manifest.txt | sed 's|/[^/]*$$||'; \
	   cat $(BUILD)/install_folders.txt 2>/dev/null; } | LC_ALL=C sort -r -u | \
	while IFS= read -r folder; do \
	  if [ -d "$$folder" ] && rmdir -- "$$folder" 2>/dev/null; then echo "Removed $$folder/"; fi; \
	done
	@rm -f $(BUILD)/install_folders.txt

demo: deps-demo build
	bash tools/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD_SANITIZE) $(BUILD_TSAN) $(BUILD_FUZZ) $(BUILD_ARM64)
