#!/bin/bash
# Times kivbuild on a large generated project: a full build, a build with
# nothing to do, a build after one header changed, one after a build file
# changed (every build file goes through cpp again instead of coming from
# the cache in build/), and reading the build files alone (a clean of a
# project that was never built).
#
# Settings, from the environment:
#   PACKAGES, MODULES, EXECUTABLES  size of the project (default 100 x 20, 4)
#   RUNS                            timed runs of the fast cases (default 10)
#   WORK                            scratch directory (default /tmp/kivbuild-bench)
# With hyperfine on PATH it does the timing; otherwise each case is timed
# with date over RUNS runs (one run for the full build).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
PACKAGES="${PACKAGES:-100}"
MODULES="${MODULES:-20}"
EXECUTABLES="${EXECUTABLES:-4}"
RUNS="${RUNS:-10}"
WORK="${WORK:-/tmp/kivbuild-bench}"

BUILD="$WORK/kivbuild-build"
PROJECT="$WORK/project"
UNBUILT="$WORK/unbuilt"
KIVBUILD="$BUILD/kivbuild"

echo "== building kivbuild (Release) in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target kivbuild >/dev/null

echo "== generating $PACKAGES packages x $MODULES modules, $EXECUTABLES executables"
rm -rf "$PROJECT" "$UNBUILT"
python3 "$ROOT/bench/generate.py" "$PROJECT" --packages "$PACKAGES" --modules "$MODULES" \
    --executables "$EXECUTABLES"
cp -r "$PROJECT" "$UNBUILT"

# A header that three modules include and that sits in the first program.
TOUCHED="src/p0/m1.h"
TOUCHED_BUILDFILE="src/p0/KivBuildfile"

# Runs kivbuild in a project and fails loudly if the action fails.
kivbuild_in() {
    local dir="$1"
    shift
    (cd "$dir" && "$KIVBUILD" "$@" >/dev/null) || {
        echo "kivbuild $* failed in $dir; see $dir/kivbuild.log" >&2
        exit 1
    }
}

# Prints the mean seconds of a command over a number of runs, with an
# optional preparation command before each run.
time_runs() {
    local runs="$1" prepare="$2" command="$3" total=0 start end
    for ((i = 0; i < runs; i++)); do
        [ -n "$prepare" ] && eval "$prepare"
        start=$(date +%s.%N)
        eval "$command"
        end=$(date +%s.%N)
        total=$(echo "$total + $end - $start" | bc -l)
    done
    printf '%.3f s (mean of %d)\n' "$(echo "$total / $runs" | bc -l)" "$runs"
}

if command -v hyperfine >/dev/null 2>&1; then
    cd "$PROJECT"
    echo "== full build"
    hyperfine --runs 1 --prepare "'$KIVBUILD' clean >/dev/null" "'$KIVBUILD' >/dev/null"
    kivbuild_in "$PROJECT"
    echo "== no-op build"
    hyperfine --warmup 1 --runs "$RUNS" "'$KIVBUILD' >/dev/null"
    echo "== one header touched ($TOUCHED)"
    hyperfine --warmup 1 --runs "$RUNS" --prepare "touch $TOUCHED" "'$KIVBUILD' >/dev/null"
    echo "== one build file touched ($TOUCHED_BUILDFILE)"
    hyperfine --warmup 1 --runs "$RUNS" --prepare "touch $TOUCHED_BUILDFILE" "'$KIVBUILD' >/dev/null"
    cd "$UNBUILT"
    echo "== reading the build files (clean of a never-built project)"
    hyperfine --warmup 1 --runs "$RUNS" "'$KIVBUILD' clean >/dev/null"
else
    command -v bc >/dev/null 2>&1 || { echo "bc is needed without hyperfine" >&2; exit 1; }
    echo "(hyperfine not found: timing with date)"
    printf 'full build:                    '
    time_runs 1 "kivbuild_in '$PROJECT' clean" "kivbuild_in '$PROJECT'"
    kivbuild_in "$PROJECT"
    printf 'no-op build:                   '
    time_runs "$RUNS" "" "kivbuild_in '$PROJECT'"
    printf 'one header touched:            '
    time_runs "$RUNS" "touch '$PROJECT/$TOUCHED'" "kivbuild_in '$PROJECT'"
    printf 'one build file touched:        '
    time_runs "$RUNS" "touch '$PROJECT/$TOUCHED_BUILDFILE'" "kivbuild_in '$PROJECT'"
    printf 'reading build files (clean):   '
    time_runs "$RUNS" "" "kivbuild_in '$UNBUILT' clean"
fi

echo "== check"
(cd "$PROJECT" && for program in bin/*; do "$program"; done)
