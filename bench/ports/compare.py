#!/usr/bin/env python3
"""Builds and tests a library that nobody here wrote, with kivbuild and with
the library's own CMake and ninja build, side by side.

Given a checkout the user supplies (of SQLiteCpp or leveldb; never copied
into this repository), it makes two copies of the tree in a work directory:

  - kiv/: the tree as it stands in kiv/src/NAME, and the build file of this
    directory, NAME.KivBuildfile, as kiv/KivBuildfile;
  - cmake/: the tree configured with CMake for ninja (Release, with -O2 as
    kivbuild compiles; the system's GoogleTest, Google Benchmark and sqlite3
    stand in for the submodules and the bundled sources a checkout may lack).

kivbuild is built in Release first, as bench/noop.py does, unless --kivbuild
names one. Then, in alternating runs (kivbuild, ninja, kivbuild, ...), it
times

  - a full build (after kivbuild clean and ninja clean; CMake's configure is
    not timed, kivbuild has none);
  - a build with nothing to do;
  - a build after a change to a header that most sources include (a line
    added at its end: kivbuild decides by contents, so a touch alone would
    rebuild nothing);

and prints medians and the ratio to ninja. Last it times the whole test run
of each build, nothing left to build, in alternating runs as well:
"kivbuild test" (each googletest case a test of its own) against "ctest"
on the CMake build, both with the same -j, and prints what each counted
(for ctest, what googletest counted in the output ctest keeps). Other work
on the machine slows both tools alike only when it is steady: compare the
ratios, and run again when they disagree.

Run by hand:  bench/ports/compare.py leveldb ~/src/leveldb [--runs 3]
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))

# The system's packages in place of a checkout's submodules.
GOOGLETEST_SHIM = """# The googletest submodule: the system's GoogleTest instead.
find_package(GTest REQUIRED)
add_library(gtest INTERFACE)
target_link_libraries(gtest INTERFACE GTest::gtest)
add_library(gtest_main INTERFACE)
target_link_libraries(gtest_main INTERFACE GTest::gtest_main)
add_library(gmock INTERFACE)
target_link_libraries(gmock INTERFACE GTest::gmock)
"""
BENCHMARK_SHIM = """# The benchmark submodule: the system's Google Benchmark instead.
find_package(benchmark REQUIRED)
add_library(benchmark INTERFACE)
target_link_libraries(benchmark INTERFACE benchmark::benchmark)
"""

RELEASE_O2 = ["-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG",
              "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG"]

LIBRARIES = {
    "SQLiteCpp": {
        "cmake": ["-DSQLITECPP_BUILD_TESTS=ON", "-DSQLITECPP_BUILD_EXAMPLES=ON",
                  "-DSQLITECPP_INTERNAL_SQLITE=OFF", "-DSQLITECPP_RUN_CPPLINT=OFF",
                  "-DSQLITECPP_RUN_CPPCHECK=OFF"],
        "shims": {},
        "header": "include/SQLiteCpp/Database.h",
    },
    "leveldb": {
        "cmake": ["-DCMAKE_CXX_STANDARD=17"],
        "shims": {"third_party/googletest": GOOGLETEST_SHIM,
                  "third_party/benchmark": BENCHMARK_SHIM},
        "header": "include/leveldb/slice.h",
    },
}


def run(arguments, directory, environment=None):
    return subprocess.run(arguments, cwd=directory, env=environment, check=True,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          universal_newlines=True).stdout


def copy_tree(checkout, destination):
    """The checkout's files, without its .git."""
    shutil.copytree(checkout, destination, symlinks=True,
                    ignore=shutil.ignore_patterns(".git"))


def place(name, checkout, work):
    kiv = os.path.join(work, "kiv")
    copy_tree(checkout, os.path.join(kiv, "src", name))
    shutil.copy(os.path.join(HERE, name + ".KivBuildfile"), os.path.join(kiv, "KivBuildfile"))
    source = os.path.join(work, "cmake-src")
    copy_tree(checkout, source)
    for directory, text in LIBRARIES[name]["shims"].items():
        path = os.path.join(source, directory)
        if not os.path.exists(os.path.join(path, "CMakeLists.txt")):
            os.makedirs(path, exist_ok=True)
            with open(os.path.join(path, "CMakeLists.txt"), "w") as shim:
                shim.write(text)
    build = os.path.join(work, "cmake")
    run(["cmake", "-S", source, "-B", build, "-G", "Ninja"] + RELEASE_O2 +
        LIBRARIES[name]["cmake"], work)
    return kiv, source, build


def build_kivbuild(work):
    build = os.path.join(work, "kivbuild-build")
    run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"],
        work)
    run(["cmake", "--build", build, "-j", str(os.cpu_count()), "--target", "kivbuild"], work)
    return os.path.join(build, "kivbuild")


def timed(arguments, directory):
    start = time.perf_counter()
    run(arguments, directory)
    return time.perf_counter() - start


def compare(name, runs, tools, prepare):
    times = {tool: [] for tool in tools}
    for _ in range(runs):
        for tool, (arguments, directory, tree) in tools.items():
            prepare(tool, directory, tree)
            times[tool].append(timed(arguments, directory))
    kiv = statistics.median(times["kivbuild"])
    nin = statistics.median(times["ninja"])
    print("%-22s %9.3f s %9.3f s %8.2f" % (name, kiv, nin, kiv / nin))
    sys.stdout.flush()


def googletest_counts(build):
    """What googletest counted in ctest's last run, from the output it keeps
    of each test program."""
    with open(os.path.join(build, "Testing", "Temporary", "LastTest.log"),
              errors="replace") as log:
        text = log.read()

    def total(pattern):
        return sum(int(n) for n in re.findall(pattern, text, re.M))

    return "googletest: %d passed, %d skipped, %d failed" % (
        total(r"^\[  PASSED  \] (\d+) tests?\."), total(r"^\[  SKIPPED \] (\d+) tests?,"),
        total(r"^\[  FAILED  \] (\d+) tests?,"))


def compare_tests(runs, kivbuild, kiv, build, jobs):
    """kivbuild test against ctest, whole runs, after one of each that
    builds what is left and lets kivbuild keep the lists of cases."""
    commands = {"kivbuild": ([kivbuild, "test", jobs], kiv), "ctest": (["ctest", jobs], build)}
    outputs = {}
    for tool, (arguments, directory) in commands.items():
        subprocess.run(arguments, cwd=directory, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    times = {tool: [] for tool in commands}
    for _ in range(runs):
        for tool, (arguments, directory) in commands.items():
            start = time.perf_counter()
            outputs[tool] = subprocess.run(arguments, cwd=directory, stdout=subprocess.PIPE,
                                           stderr=subprocess.STDOUT,
                                           universal_newlines=True).stdout
            times[tool].append(time.perf_counter() - start)
    kiv_time, ctest_time = statistics.median(times["kivbuild"]), statistics.median(times["ctest"])
    print("%-22s %9.3f s %9.3f s %8.2f" % ("test run", kiv_time, ctest_time,
                                           kiv_time / ctest_time))
    summary = [line for line in outputs["kivbuild"].splitlines()
               if re.match(r"(\d+ tests?|Interrupted after)", line)]
    print("    kivbuild test: %s" % (summary[-1] if summary else "(no summary)"))
    ctest = [line.strip() for line in outputs["ctest"].splitlines() if "tests passed" in line]
    print("    ctest:         %s; %s" % (ctest[-1] if ctest else "(no summary)",
                                         googletest_counts(build)))
    for tool in commands:
        print("    runs, %s: %s" % (tool, " ".join("%.3f" % t for t in times[tool])))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("name", choices=sorted(LIBRARIES))
    parser.add_argument("checkout", help="the library's checkout, left untouched")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--kivbuild", help="the kivbuild to time (default: one built in "
                        "Release from this tree)")
    parser.add_argument("--work", help="where the copies go (default: a new temporary "
                        "directory, removed at the end)")
    arguments = parser.parse_args()
    work = arguments.work or tempfile.mkdtemp(prefix="kivbuild-port-")
    os.makedirs(work, exist_ok=True)
    jobs = "-j%d" % arguments.jobs
    try:
        kivbuild = (os.path.abspath(arguments.kivbuild) if arguments.kivbuild
                    else build_kivbuild(work))
        kiv, source, build = place(arguments.name, os.path.abspath(arguments.checkout), work)
        print("build file: %d lines" %
              sum(1 for _ in open(os.path.join(kiv, "KivBuildfile"))))
        tools = {"kivbuild": ([kivbuild, jobs], kiv, os.path.join(kiv, "src", arguments.name)),
                 "ninja": (["ninja", jobs], build, source)}
        header = LIBRARIES[arguments.name]["header"]

        def clean(tool, directory, tree):
            run([kivbuild, "clean"] if tool == "kivbuild" else ["ninja", "clean"], directory)

        def nothing(tool, directory, tree):
            pass

        # A new line at its end: kivbuild decides by the contents of what a
        # compile read, so a header only touched is no change to it.
        def change_header(tool, directory, tree):
            with open(os.path.join(tree, header), "a") as changed:
                changed.write("\n")

        print("%-22s %11s %11s %8s" % (arguments.name, "kivbuild", "ninja", "ratio"))
        compare("full build", arguments.runs, tools, clean)
        compare("nothing to do", arguments.runs, tools, nothing)
        compare("header changed", arguments.runs, tools, change_header)
        print("%-22s %11s %11s %8s" % ("", "kivbuild", "ctest", "ratio"))
        compare_tests(arguments.runs, kivbuild, kiv, build, jobs)
    finally:
        if not arguments.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
