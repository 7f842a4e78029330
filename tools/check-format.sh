#!/usr/bin/env bash
# Checks that the C++ files a change touches are laid out as .clang-format
# says, so the tree converges on one layout without a commit that reformats
# everything at once (and collides with every open branch).
#
#   tools/check-format.sh [BASE]
#
# The change is everything between BASE and the working tree. Without BASE:
# the merge-base with origin/main (or a local main); on main itself (or where origin/main is
# HEAD) the last commit, HEAD~1. With neither (a one-commit or shallow clone,
# or no git at all) there is nothing to compare with, and the check says so
# and passes: checking the whole tree instead would fail on files that no
# change has touched yet.
set -euo pipefail
cd "$(dirname "$0")/.."

CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
command -v "$CLANG_FORMAT" >/dev/null || { echo "check-format: $CLANG_FORMAT not found (make check-format installs it)"; exit 1; }

if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "check-format: not a git checkout, no change to check"
    exit 0
fi

base=${1:-}
if [ -z "$base" ]; then
    for main in origin/main main; do
        if git rev-parse -q --verify "$main" >/dev/null; then
            base=$(git merge-base HEAD "$main" || true)
            break
        fi
    done
    if [ -z "$base" ] || [ "$base" = "$(git rev-parse HEAD)" ]; then
        base=$(git rev-parse -q --verify HEAD~1 || true)
    fi
fi
if [ -z "$base" ]; then
    echo "check-format: no base to compare with (no origin/main, no parent commit), nothing checked"
    exit 0
fi

# Changed or added since the base, committed or not, and new untracked files.
mapfile -t files < <({ git diff --name-only --diff-filter=d "$base" --; git ls-files --others --exclude-standard; } |
                     grep -E '\.(cpp|h)$' | sort -u)
if [ "${#files[@]}" -eq 0 ]; then
    echo "check-format: no C++ file changed since $(git rev-parse --short "$base")"
    exit 0
fi

echo "check-format: ${#files[@]} C++ file(s) changed since $(git rev-parse --short "$base")"
if ! "$CLANG_FORMAT" --dry-run -Werror "${files[@]}"; then
    echo "check-format: run '$CLANG_FORMAT -i' on the files above"
    exit 1
fi
