#!/usr/bin/env bash
# Prints the Debian package that holds the AddressSanitizer and libFuzzer
# runtimes of the installed Clang, or nothing when they are in place already.
# Debian names that package after the Clang version (libclang-rt-14-dev on
# bookworm), so it is found through the packages Clang's own package depends
# on or recommends, never by a fixed name.
#   bash tools/clang-runtime-package.sh [CLANG]
set -euo pipefail
clang=${1:-clang++}

fail() {
    echo "clang-runtime-package: $*" >&2
    exit 1
}

command -v "$clang" >/dev/null || fail "$clang is not installed (apt-get install clang)"
resource=$("$clang" -print-resource-dir)
# lib/linux/libclang_rt.fuzzer-x86_64.a up to LLVM 15, lib/<triple>/libclang_rt.fuzzer.a after.
has_runtime() {
    compgen -G "$resource/lib/*/libclang_rt.$1*.a" >/dev/null
}
if has_runtime fuzzer && has_runtime asan; then exit 0; fi

binary=$(readlink -f "$(command -v "$clang")")
owner=$(dpkg -S "$binary" 2>/dev/null | head -n 1 | cut -d: -f1) ||
    fail "no Debian package owns $binary; install the sanitizer and libFuzzer runtimes of this Clang by hand"
# depends_on PACKAGE: the packages PACKAGE depends on or recommends.
depends_on() {
    apt-cache depends --no-suggests --no-conflicts --no-breaks --no-replaces --no-enhances "$1" 2>/dev/null |
        sed -n 's/^ *\(Depends\|Recommends\): *\([^ <>]*\)$/\2/p'
}
# Two levels: clang-14 -> libclang-common-14-dev -> libclang-rt-14-dev; the
# second only through Clang's own packages, which keeps the look-ups few.
first=$(depends_on "$owner")
second=$(for p in $first; do [[ $p == *clang* ]] && depends_on "$p"; done)
for package in $first $second; do
    if [[ $package == libclang-rt-* ]]; then
        echo "$package"
        exit 0
    fi
done
fail "$("$clang" --version | head -n 1) has no libFuzzer or AddressSanitizer runtime under $resource/lib," \
    "and no package named libclang-rt-* among those $owner needs; install the one that ships libclang_rt.fuzzer"
