#!/bin/sh
# Every source and header of the program and the tests is formatted as
# .clang-format says. Exits 77 (skipped) without clang-format 14, whose
# formatting the tree follows: another version formats some lines otherwise.
# usage: format-check.sh SOURCE_DIR
cd "$1" || exit 1
command -v clang-format-14 >/dev/null 2>&1 || {
    echo "clang-format-14 is not installed: the format check is skipped."
    exit 77
}
find src tests -name '*.cpp' -o -name '*.h' | sort | xargs clang-format-14 --dry-run --Werror
