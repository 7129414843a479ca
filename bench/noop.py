#!/usr/bin/env python3
"""Times builds with little or nothing to do, kivbuild against ninja.

For each size a project is generated (bench/generate.py, which also writes
the equivalent build.ninja), copied once for each tool and built fully.
Then, in alternating runs (kivbuild, ninja, kivbuild, ...):

  - a build with nothing to do;
  - a build after touching one header that three modules include.

Run by hand; prints medians and the ratio to ninja. Settings come from the
command line (--help). kivbuild is built in Release first, as bench/run.sh
does.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def build_kivbuild(work):
    build = os.path.join(work, "kivbuild-build")
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                    "-DBUILD_TESTING=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j", str(os.cpu_count()), "--target",
                    "kivbuild"], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build, "kivbuild")


def command(tool, kivbuild):
    return [kivbuild] if tool == "kivbuild" else ["ninja"]


def seconds(tool, kivbuild, directory):
    start = time.perf_counter()
    subprocess.run(command(tool, kivbuild), cwd=directory, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def time_case(name, copies, kivbuild, runs, prepare):
    times = {tool: [] for tool in copies}
    for _ in range(runs):
        for tool, directory in copies.items():
            prepare(directory)
            times[tool].append(seconds(tool, kivbuild, directory))
    kiv, nin = statistics.median(times["kivbuild"]), statistics.median(times["ninja"])
    print("%-34s %9.1f ms %9.1f ms %8.2f" % (name, kiv * 1000, nin * 1000, kiv / nin))
    sys.stdout.flush()


def touch(path):
    os.utime(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="200,2000", help="modules of each project")
    parser.add_argument("--modules", type=int, default=20, help="modules per package")
    parser.add_argument("--executables", type=int, default=4)
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--work", default="/tmp/kivbuild-noop")
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    kivbuild = build_kivbuild(args.work)
    print("%-34s %12s %12s %8s" % ("case", "kivbuild", "ninja", "ratio"))
    for size in [int(s) for s in args.sizes.split(",")]:
        source = os.path.join(args.work, "source-%d" % size)
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "generate.py"), source,
                        "--packages", str(max(1, size // args.modules)),
                        "--modules", str(args.modules),
                        "--executables", str(args.executables)],
                       check=True, stdout=subprocess.DEVNULL)
        copies = {}
        for tool in ("kivbuild", "ninja"):
            copies[tool] = os.path.join(args.work, "%s-%d" % (tool, size))
            shutil.copytree(source, copies[tool], symlinks=True)
            subprocess.run(command(tool, kivbuild), cwd=copies[tool], check=True,
                           stdout=subprocess.DEVNULL)
        time_case("%d: nothing to do" % size, copies, kivbuild, args.runs, lambda d: None)
        time_case("%d: one header touched" % size, copies, kivbuild, max(3, args.runs // 3),
                  lambda d: touch(os.path.join(d, "src", "p0", "m1.h")))


if __name__ == "__main__":
    main()
