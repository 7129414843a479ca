#!/bin/bash
# Counts the file-status system calls of a build with nothing to do on a
# generated project, kivbuild's own and those of its children (cpp) apart.
#
# Settings, from the environment:
#   PACKAGES, MODULES, EXECUTABLES  size of the project (default 10 x 20, 4)
#   WORK                            scratch directory (default /tmp/kivbuild-statcalls)
# Needs strace.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
PACKAGES="${PACKAGES:-10}"
MODULES="${MODULES:-20}"
EXECUTABLES="${EXECUTABLES:-4}"
WORK="${WORK:-/tmp/kivbuild-statcalls}"
BUILD="$WORK/kivbuild-build"
PROJECT="$WORK/project"
KIVBUILD="$BUILD/kivbuild"
CALLS="access,stat,newfstatat,statx"

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target kivbuild >/dev/null
rm -rf "$PROJECT"
python3 "$ROOT/bench/generate.py" "$PROJECT" --packages "$PACKAGES" --modules "$MODULES" \
    --executables "$EXECUTABLES" >/dev/null
cd "$PROJECT"
"$KIVBUILD" -j"$(nproc)" >/dev/null

echo "== kivbuild alone, $PACKAGES packages x $MODULES modules, nothing to do"
strace -c -e trace="$CALLS" -o "$WORK/own.txt" "$KIVBUILD" >/dev/null
cat "$WORK/own.txt"
echo "== with its children"
strace -f -c -e trace="$CALLS" -o "$WORK/all.txt" "$KIVBUILD" >/dev/null
cat "$WORK/all.txt"
