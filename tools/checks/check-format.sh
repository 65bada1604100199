#!/usr/bin/env bash
# Usage: tools/checks/check-format.sh [--fix]  -- checks (or with --fix, applies) the
# project's .clang-format on every tracked C++ source.
set -euo pipefail
cd "$(dirname "$0")/../.."
format="${CLANG_FORMAT:-}"
if [ -z "$format" ]; then
    for candidate in clang-format-14 clang-format; do
        if command -v "$candidate" >/dev/null; then format="$candidate"; break; fi
    done
fi
if [ -z "$format" ]; then
    echo "clang-format not found (Debian package clang-format)" >&2
    exit 1
fi
# Different clang-format versions format some constructs differently; the
# tree is kept formatted by version 14 (Debian 12).
version="$("$format" --version | sed -n 's/.*version \([0-9]*\).*/\1/p')"
if [ "$version" != 14 ]; then
    echo "note: $format is version $version; the tree is formatted with version 14" >&2
fi
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
    "$format" -i "${sources[@]}"
else
    "$format" --dry-run -Werror "${sources[@]}"
    echo "format: ${#sources[@]} files as .clang-format wants"
fi
