#!/usr/bin/env python3
"""Decisions by content: kivbuild against ninja on the generated project.

A project of UNITS compiled modules is generated (bench/generate.py, which
also writes the build.ninja that runs kivbuild's commands; every fourth
module includes src/common/Shared.h, so 50 of 200 do), put under git with a
branch "other" that changes 30% of the sources and headers, and copied once
for each tool. After a full build of each, in alternating runs (kivbuild,
ninja, kivbuild, ...), counting the compiles and links each tool starts
(logging wrappers for c++ first on PATH) and taking medians:

  - git checkout of "other" and back: the files are written anew with their
    old bytes;
  - every source and header touched, bytes unchanged;
  - a comment added to Shared.h: its 50 modules compile again to the same
    bytes (release flags, no -g), and nothing needs linking again;

then, without the wrappers, the time of a build with nothing to do at 202
and at 2,005 units, and of a full build with one job at 202 units; the
hashing throughput of XXH3-128 as kivbuild hashes (bench/hash_speed.cpp);
the size of the record and the dependency log per unit.

Run it under the machine-wide lock, as every timed benchmark:
    flock /work/bench.lock python3 bench/content.py
Other work on the machine disturbs the times: the load average is printed
with every table.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import noop  # noqa: E402  (bench/noop.py: kivbuild built in Release)

SHARED_HEADER = os.path.join("src", "common", "Shared.h")
RECORD = os.path.join("build", ".kivbuild_record")
DEPENDENCIES = os.path.join("build", ".kivbuild_dependencies")
IGNORED = "build/\nbin/\nlib/\ninclude/\nkivbuild.log\n.ninja_log\n.ninja_deps\n"


def load():
    return "load average %.1f %.1f %.1f" % os.getloadavg()


def run(arguments, directory, env=None):
    subprocess.run(arguments, cwd=directory, env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def git(directory, *arguments):
    run(["git", "-c", "user.name=bench", "-c", "user.email=bench@localhost"] + list(arguments),
        directory)


def generate(work, units, executables):
    """A project of units compiled modules: the generated packages of 20
    modules, the framework's module and one main module per program."""
    modules = units - 1 - executables
    source = os.path.join(work, "source-%d" % units)
    run([sys.executable, os.path.join(HERE, "generate.py"), source,
         "--packages", str(modules // 20), "--modules", "20",
         "--executables", str(executables), "--shared-header-fraction", "4"], work)
    return source


def make_branch(source):
    """main as generated; other with 30% of the modules' sources and
    headers changed."""
    with open(os.path.join(source, ".gitignore"), "w") as ignored:
        ignored.write(IGNORED)
    git(source, "init", "-q", "-b", "main")
    git(source, "add", "-A")
    git(source, "commit", "-q", "-m", "generated")
    git(source, "checkout", "-q", "-b", "other")
    changed = 0
    for directory, _, files in sorted(os.walk(os.path.join(source, "src"))):
        for name in sorted(files):
            if not name.startswith("m") or not name.endswith((".cpp", ".h")):
                continue
            if int(name[1:].split(".")[0]) % 10 < 3:
                with open(os.path.join(directory, name), "a") as text:
                    text.write("namespace { [[maybe_unused]] const int on_other_branch = 1; }\n")
                changed += 1
    git(source, "commit", "-q", "-a", "-m", "other")
    git(source, "checkout", "-q", "main")
    return changed


def wrappers(work):
    """A directory of a c++ that logs its arguments to $CONTENT_BENCH_LOG."""
    directory = os.path.join(work, "wrappers")
    os.makedirs(directory, exist_ok=True)
    real = shutil.which("c++")
    path = os.path.join(directory, "c++")
    with open(path, "w") as wrapper:
        wrapper.write('#!/bin/sh\necho "$*" >> "$CONTENT_BENCH_LOG"\nexec %s "$@"\n' % real)
    os.chmod(path, 0o755)
    return directory


class Tools:
    def __init__(self, kivbuild, copies, wrapper_directory, work):
        self.kivbuild = kivbuild
        self.copies = copies
        self.log = os.path.join(work, "calls.log")
        self.env = dict(os.environ, CONTENT_BENCH_LOG=self.log,
                        PATH=wrapper_directory + os.pathsep + os.environ["PATH"])

    def command(self, tool, jobs=None):
        arguments = [self.kivbuild] if tool == "kivbuild" else ["ninja"]
        return arguments + (["-j%d" % jobs] if jobs else [])

    def seconds(self, tool, jobs=None, env=None):
        start = time.perf_counter()
        run(self.command(tool, jobs), self.copies[tool], env)
        return time.perf_counter() - start

    def counted(self, tool):
        """Seconds, compiles and links of one build through the wrappers.
        The generated main() is compiled as part of every link by both."""
        open(self.log, "w").close()
        seconds = self.seconds(tool, env=self.env)
        with open(self.log) as log:
            calls = [line.split() for line in log if "-dumpmachine" not in line]
        compiles = sum(1 for c in calls if "-c" in c and not c[c.index("-c") + 1].endswith("__main.cpp"))
        links = sum(1 for c in calls if "-c" not in c)
        return seconds, compiles, links


def counted_case(name, tools, runs, prepare):
    results = {tool: [] for tool in tools.copies}
    for number in range(runs):
        for tool, directory in tools.copies.items():
            prepare(directory, number)
            results[tool].append(tools.counted(tool))
    row = [name]
    for tool in tools.copies:
        times = [r[0] for r in results[tool]]
        counts = sorted(set((r[1], r[2]) for r in results[tool]))
        row.append("%7.0f ms %s" % (statistics.median(times) * 1000,
                                    ",".join("%4d %3d" % c for c in counts)))
    print("%-40s %-24s %-24s" % tuple(row))
    sys.stdout.flush()


def timed_case(name, tools, runs, prepare, jobs=None):
    times = {tool: [] for tool in tools.copies}
    for _ in range(runs):
        for tool, directory in tools.copies.items():
            prepare(tool, directory)
            times[tool].append(tools.seconds(tool, jobs))
    kiv, nin = statistics.median(times["kivbuild"]), statistics.median(times["ninja"])
    print("%-40s %10.1f ms %10.1f ms %7.3f" % (name, kiv * 1000, nin * 1000, kiv / nin))
    sys.stdout.flush()


def copies_of(source, work, units, tools_order=("kivbuild", "ninja")):
    copies = {}
    for tool in tools_order:
        copies[tool] = os.path.join(work, "%s-%d" % (tool, units))
        shutil.copytree(source, copies[tool], symlinks=True)
    return copies


def switch_and_back(directory, _):
    git(directory, "checkout", "-q", "other")
    git(directory, "checkout", "-q", "main")


def touch_all(directory, _):
    for top, _, files in os.walk(os.path.join(directory, "src")):
        for name in files:
            os.utime(os.path.join(top, name))


def comment_shared_header(directory, number):
    with open(os.path.join(directory, SHARED_HEADER), "a") as header:
        header.write("// comment %d\n" % number)


def nothing(tool, directory):
    pass


def sizes(copy, units):
    record, dependencies = (os.path.getsize(os.path.join(copy, f)) for f in (RECORD, DEPENDENCIES))
    print("%d units: record %d bytes (%.0f per unit), dependency log %d bytes (%.0f per unit)"
          % (units, record, record / units, dependencies, dependencies / units))


def hashing(work, kivbuild):
    program = os.path.join(work, "hash_speed")
    library = os.path.join(os.path.dirname(kivbuild), "libkivbuild_core.a")
    run(["c++", "-std=c++17", "-O2", "-I", os.path.join(ROOT, "src"),
         os.path.join(HERE, "hash_speed.cpp"), library, "-o", program], work)
    output = subprocess.run([program, os.path.join(work, "hash-speed.data")], check=True,
                            stdout=subprocess.PIPE, universal_newlines=True).stdout
    speeds = dict(line.split() for line in output.splitlines())
    print("XXH3-128: %s MB/s in memory, %s MB/s from a file in the page cache (%s)"
          % (speeds["memory"], speeds["file"], load()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=3, help="runs of the counted cases")
    parser.add_argument("--noop-runs", type=int, default=21)
    parser.add_argument("--full-runs", type=int, default=3)
    parser.add_argument("--big", type=int, default=2005, help="units of the larger project "
                        "(0: leave it out)")
    parser.add_argument("--work", default="/tmp/kivbuild-content")
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    kivbuild = noop.build_kivbuild(args.work)
    wrapper_directory = wrappers(args.work)

    source = generate(args.work, 202, 1)
    changed = make_branch(source)
    copies = copies_of(source, args.work, 202)
    tools = Tools(kivbuild, copies, wrapper_directory, args.work)
    for tool in copies:
        tools.seconds(tool)
    print("202 units; branch other changes %d sources and headers; %s" % (changed, load()))
    print("%-40s %-24s %-24s" % ("case (median time, compiles links)", "kivbuild", "ninja"))
    counted_case("branch switch and back", tools, args.runs, switch_and_back)
    counted_case("every source and header touched", tools, args.runs, touch_all)
    counted_case("comment in a header of 50 modules", tools, args.runs, comment_shared_header)
    print("(%s)" % load())
    sizes(copies["kivbuild"], 202)

    print("%-40s %13s %13s %7s" % ("case (median)", "kivbuild", "ninja", "ratio"))
    timed_case("202 units: nothing to do", tools, args.noop_runs, nothing)

    if args.big:
        big = generate(args.work, args.big, 4)
        big_tools = Tools(kivbuild, copies_of(big, args.work, args.big), wrapper_directory,
                          args.work)
        for tool in big_tools.copies:
            big_tools.seconds(tool)
        timed_case("%d units: nothing to do" % args.big, big_tools, args.noop_runs, nothing)
        print("(%s)" % load())
        sizes(big_tools.copies["kivbuild"], args.big)

    def clean(tool, directory):
        run([kivbuild, "clean"] if tool == "kivbuild" else ["ninja", "-t", "clean"], directory)

    timed_case("202 units: full build, -j1", tools, args.full_runs, clean, jobs=1)
    print("(%s)" % load())
    hashing(args.work, kivbuild)


if __name__ == "__main__":
    main()
