#!/bin/bash
# Times kivbuild against ninja and make on the same generated projects: a
# full build with all CPUs, a full build with one job, and a rebuild with
# all CPUs after touching a header that a third of the modules include.
# Then the longest-first case: a project with a few heavy modules, all of
# them including one common header, rebuilt after that header was touched,
# kivbuild against ninja.
#
# generate.py writes the build.ninja and Makefile, which run the commands
# kivbuild runs; each tool builds a copy of its own, so outputs never mix,
# and is cleaned with its own clean. The runs alternate between the tools
# (kivbuild, ninja, make, kivbuild, ...) so that a change in the machine's
# load hits all of them alike; the table shows medians and ratios to ninja.
#
# Settings, from the environment:
#   SIZES          modules of each project, one project each (default "200 2000")
#   MODULES        modules per package (default 20); packages = size / MODULES
#   EXECUTABLES    programs of each project (default 4)
#   HEAVY          heavy modules of the longest-first project (default 8)
#   LONGEST_SIZE   modules of the longest-first project (default 200)
#   RUNS           timed runs of each tool in each case (default 3)
#   JOBS           the job count of "all CPUs" (default: nproc, the CPUs of
#                  the affinity mask, as kivbuild's own default)
#   HYPERFINE=1    time each run with hyperfine instead of date
#   WORK           scratch directory (default /tmp/kivbuild-compare)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SIZES="${SIZES:-200 2000}"
MODULES="${MODULES:-20}"
EXECUTABLES="${EXECUTABLES:-4}"
HEAVY="${HEAVY:-8}"
LONGEST_SIZE="${LONGEST_SIZE:-200}"
RUNS="${RUNS:-3}"
JOBS="${JOBS:-$(nproc)}"
HYPERFINE="${HYPERFINE:-0}"
WORK="${WORK:-/tmp/kivbuild-compare}"

BUILD="$WORK/kivbuild-build"
KIVBUILD="$BUILD/kivbuild"
RESULTS="$WORK/results.tsv"
# The header that every third module includes, and the one all include.
SHARED_HEADER="src/common/Shared.h"
COMMON_HEADER="src/common/Common.h"

for tool in ninja make python3; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool is needed" >&2; exit 1; }
done
if [ "$HYPERFINE" = 1 ] && ! command -v hyperfine >/dev/null 2>&1; then
    echo "HYPERFINE=1, but hyperfine is not installed (Debian: apt-get install hyperfine)" >&2
    exit 1
fi

echo "== building kivbuild (Release) in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target kivbuild >/dev/null
mkdir -p "$WORK"
: > "$RESULTS"

# The shell command that builds a tool's copy with a number of jobs, and the
# one that cleans it; both fail loudly.
build_command() {
    local tool="$1" dir="$2" jobs="$3"
    case "$tool" in
        kivbuild) echo "cd '$dir' && '$KIVBUILD' -j $jobs >/dev/null" ;;
        ninja) echo "ninja -C '$dir' -j $jobs >/dev/null" ;;
        make) echo "make -C '$dir' -j $jobs >/dev/null" ;;
    esac
}

clean_command() {
    local tool="$1" dir="$2"
    case "$tool" in
        kivbuild) echo "cd '$dir' && '$KIVBUILD' clean >/dev/null" ;;
        ninja) echo "ninja -C '$dir' -t clean >/dev/null" ;;
        make) echo "make -C '$dir' clean >/dev/null" ;;
    esac
}

# Prints the seconds one run of command takes, after prepare has run.
seconds_of() {
    local prepare="$1" command="$2" start end json
    if [ "$HYPERFINE" = 1 ]; then
        json="$WORK/run.json"
        hyperfine --runs 1 --style none --prepare "$prepare" --export-json "$json" \
            "$command" >/dev/null
        python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["results"][0]["mean"])' \
            "$json"
    else
        (eval "$prepare") || { echo "failed: $prepare" >&2; exit 1; }
        start=$(date +%s.%N)
        (eval "$command") || { echo "failed: $command" >&2; exit 1; }
        end=$(date +%s.%N)
        python3 -c 'import sys; print(float(sys.argv[2]) - float(sys.argv[1]))' "$start" "$end"
    fi
}

# Times one case RUNS times for each tool, alternating between the tools,
# and records every run. prepare_for and command_for name functions of
# (tool, copy) that print the commands.
time_case() {
    local name="$1" project="$2" prepare_for="$3" command_for="$4"
    shift 4
    local run tool seconds
    for ((run = 1; run <= RUNS; run++)); do
        for tool in "$@"; do
            seconds=$(seconds_of "$($prepare_for "$tool" "$project/$tool")" \
                                 "$($command_for "$tool" "$project/$tool")")
            printf '%s\t%s\t%s\n' "$name" "$tool" "$seconds" >> "$RESULTS"
            printf '   %-34s %-9s run %d: %.3f s\n' "$name" "$tool" "$run" "$seconds"
        done
    done
}

# Generates a project and gives each tool a copy of its own.
generate() {
    local project="$1" modules="$2"
    shift 2
    rm -rf "$project"
    python3 "$ROOT/bench/generate.py" "$project/source" --modules "$MODULES" \
        --packages $(( (modules + MODULES - 1) / MODULES )) --executables "$EXECUTABLES" "$@"
    for tool in kivbuild ninja make; do cp -r "$project/source" "$project/$tool"; done
}

clean_all() { clean_command "$1" "$2"; }
build_all() { build_command "$1" "$2" "$JOBS"; }
build_one() { build_command "$1" "$2" 1; }
touch_shared() { echo "$(build_all "$1" "$2") && touch '$2/$SHARED_HEADER'"; }
touch_common() { echo "$(build_all "$1" "$2") && touch '$2/$COMMON_HEADER'"; }

# Every copy's programs print the same, or the tools did not do the same work.
check_outputs() {
    local project="$1" tool reference="" output
    for tool in kivbuild ninja make; do
        [ -d "$project/$tool/bin" ] || continue
        output=$(cd "$project/$tool" && for program in bin/*; do "$program"; done)
        if [ -z "$reference" ]; then
            reference="$output"
        elif [ "$output" != "$reference" ]; then
            echo "the programs built by $tool print something else" >&2
            exit 1
        fi
    done
}

echo "== $JOBS jobs for all CPUs, $RUNS runs each, timed with $([ "$HYPERFINE" = 1 ] && echo hyperfine || echo date)"
for size in $SIZES; do
    project="$WORK/size-$size"
    generate "$project" "$size" --shared-header-fraction 3
    time_case "$size: full build, $JOBS jobs" "$project" clean_all build_all kivbuild ninja make
    time_case "$size: full build, 1 job" "$project" clean_all build_one kivbuild ninja make
    time_case "$size: 1/3 of modules, $JOBS jobs" "$project" touch_shared build_all kivbuild ninja make
    check_outputs "$project"
done

project="$WORK/longest-first"
generate "$project" "$LONGEST_SIZE" --heavy "$HEAVY" --common-header
time_case "$LONGEST_SIZE, $HEAVY heavy: all, $JOBS jobs" "$project" touch_common build_all kivbuild ninja
check_outputs "$project"

echo "== medians"
python3 - "$RESULTS" <<'EOF'
import collections, statistics, sys

runs = collections.OrderedDict()
for line in open(sys.argv[1]):
    case, tool, seconds = line.rstrip("\n").split("\t")
    runs.setdefault(case, collections.OrderedDict()).setdefault(tool, []).append(float(seconds))

tools = ["kivbuild", "ninja", "make"]
print("%-34s %10s %10s %10s %14s %10s" % ("case", *tools, "kivbuild/ninja", "make/ninja"))
for case, by_tool in runs.items():
    median = {tool: statistics.median(times) for tool, times in by_tool.items()}
    cells = ["%9.3fs" % median[tool] if tool in median else "%10s" % "-" for tool in tools]
    ratios = ["%.2f" % (median[tool] / median["ninja"]) if tool in median else "-"
              for tool in ("kivbuild", "make")]
    print("%-34s %s %s %s %14s %10s" % (case, *cells, *ratios))
EOF
