#!/usr/bin/env python3
"""Runs the tests of the SQLiteCpp and leveldb ports, kivbuild against ctest.

Given checkouts that the user supplies (bench/ports/setup.sh names where to
get them; leveldb's with its submodules, for its own CMake build), this

  - makes a kivbuild project of each (bench/ports/setup.sh) and builds it;
  - configures and builds the library's own CMake build with ninja, with
    its tests (and, for SQLiteCpp, the example that its tests run), unless
    a build directory is given that holds one already;
  - then, in alternating runs (kivbuild test -jN, ctest -jN, ...), times
    the whole test run of each, nothing left to build, and prints the
    counts each reported, the medians and their ratio.

Run by hand; the machine may be busy with other work, so the runs
alternate and medians are taken. Settings come from the command line
(--help). kivbuild is built in Release first, as bench/run.sh does.
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from noop import build_kivbuild  # noqa: E402  (bench/noop.py, beside this directory)

# What the CMake builds are configured with: the defaults, tests on, and
# the options that pick what the kivbuild ports build.
CMAKE_OPTIONS = {
    "SQLiteCpp": ["-DSQLITECPP_BUILD_TESTS=ON", "-DSQLITECPP_BUILD_EXAMPLES=ON",
                  "-DSQLITECPP_INTERNAL_SQLITE=OFF"],
    "leveldb": ["-DLEVELDB_BUILD_TESTS=ON", "-DLEVELDB_BUILD_BENCHMARKS=ON",
                "-DCMAKE_CXX_STANDARD=17"],
}


def run(args, directory, check=True):
    """The command's output; a failure ends the script unless check is off."""
    done = subprocess.run(args, cwd=directory, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    if check and done.returncode != 0:
        sys.exit("failed in %s: %s\n%s" % (directory, " ".join(args), done.stdout))
    return done.stdout


def prepare_kivbuild(library, checkout, project, kivbuild, jobs):
    subprocess.run([os.path.join(HERE, "setup.sh"), library, checkout, project], check=True)
    run([kivbuild, "-j", str(jobs)], project)


def prepare_cmake(library, checkout, build, jobs):
    if not os.path.exists(os.path.join(build, "CTestTestfile.cmake")):
        run(["cmake", "-S", checkout, "-B", build, "-G", "Ninja",
             "-DCMAKE_BUILD_TYPE=Release"] + CMAKE_OPTIONS[library], checkout)
    run(["cmake", "--build", build, "-j", str(jobs)], checkout)


def timed(args, directory):
    start = time.perf_counter()
    output = run(args, directory, check=False)
    return time.perf_counter() - start, output


def kivbuild_counts(output):
    """The summary line of kivbuild test."""
    lines = [line for line in output.splitlines() if re.match(r"\d+ tests?: ", line)]
    return lines[-1] if lines else "(no summary: %s)" % output.strip().splitlines()[-1:]


def ctest_counts(output):
    lines = [line for line in output.splitlines() if "tests passed" in line]
    return lines[-1].strip() if lines else "(no summary)"


def googletest_counts(build):
    """What the googletest programs reported in ctest's last run, from the
    output it keeps: the counts behind its one line per program."""
    with open(os.path.join(build, "Testing", "Temporary", "LastTest.log"), errors="replace") as log:
        text = log.read()
    passed = sum(int(n) for n in re.findall(r"^\[  PASSED  \] (\d+) tests?\.", text, re.M))
    skipped = sum(int(n) for n in re.findall(r"^\[  SKIPPED \] (\d+) tests?,", text, re.M))
    failed = sum(int(n) for n in re.findall(r"^\[  FAILED  \] (\d+) tests?,", text, re.M))
    return "googletest cases: %d passed, %d skipped, %d failed" % (passed, skipped, failed)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sqlitecpp", required=True, help="a checkout of SQLiteCpp")
    parser.add_argument("--leveldb", required=True,
                        help="a checkout of leveldb, with its submodules")
    parser.add_argument("--work", required=True,
                        help="where the projects and builds go (made when missing)")
    parser.add_argument("--sqlitecpp-cmake-build", help="an existing CMake build of SQLiteCpp")
    parser.add_argument("--leveldb-cmake-build", help="an existing CMake build of leveldb")
    parser.add_argument("--runs", type=int, default=3, help="timed runs of each (3)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count(), help="-j of both")
    arguments = parser.parse_args()

    os.makedirs(arguments.work, exist_ok=True)
    kivbuild = build_kivbuild(arguments.work)
    libraries = [
        ("SQLiteCpp", os.path.abspath(arguments.sqlitecpp), arguments.sqlitecpp_cmake_build),
        ("leveldb", os.path.abspath(arguments.leveldb), arguments.leveldb_cmake_build),
    ]
    print("%-10s %12s %12s %7s" % ("library", "kivbuild", "ctest", "ratio"))
    for library, checkout, cmake_build in libraries:
        project = os.path.join(arguments.work, "kivbuild-" + library)
        build = cmake_build or os.path.join(arguments.work, "cmake-" + library)
        prepare_kivbuild(library, checkout, project, kivbuild, arguments.jobs)
        prepare_cmake(library, checkout, build, arguments.jobs)
        times = {"kivbuild": [], "ctest": []}
        reports = {}
        for _ in range(arguments.runs):
            seconds, output = timed([kivbuild, "test", "-j", str(arguments.jobs)], project)
            times["kivbuild"].append(seconds)
            reports["kivbuild"] = kivbuild_counts(output)
            seconds, output = timed(["ctest", "-j", str(arguments.jobs)], build)
            times["ctest"].append(seconds)
            reports["ctest"] = ctest_counts(output) + "; " + googletest_counts(build)
        kiv, ctest = statistics.median(times["kivbuild"]), statistics.median(times["ctest"])
        print("%-10s %10.3f s %10.3f s %7.2f" % (library, kiv, ctest, kiv / ctest))
        print("    kivbuild: %s" % reports["kivbuild"])
        print("    ctest:    %s" % reports["ctest"])
        print("    runs:     kivbuild %s, ctest %s" %
              (" ".join("%.3f" % t for t in times["kivbuild"]),
               " ".join("%.3f" % t for t in times["ctest"])))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
