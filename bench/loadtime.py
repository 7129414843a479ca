#!/usr/bin/env python3
"""Times the loading of kivbuild's build record and dependency log at
several project sizes, to show that it grows linearly with the project.

For each size, bench/generate.py writes a project of 100 packages and 20
programs (as bench/scale.py does); kivbuild builds it with bench/scale.py's
stand-in compiler (the record and the log are what a real build leaves:
the stand-in names the same headers) and once more with nothing to do.
bench/load-time.cpp, linked against the kivbuild_core library of a Release
build, then loads each file a number of times in the project's directory;
the table gives the median, the file's lines and size, and the time per
thousand lines, which stays flat while the load is linear.
"""

import argparse
import os
import shutil
import subprocess
import sys

import scale

ROOT = scale.ROOT


def build_loader(work):
    build = os.path.join(work, "kivbuild-build")
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                    "-DBUILD_TESTING=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j", str(scale.cpus()), "--target",
                    "kivbuild", "kivbuild_core"], check=True, stdout=subprocess.DEVNULL)
    loader = os.path.join(work, "load-time")
    subprocess.run(["c++", "-std=c++17", "-O2", "-I", os.path.join(ROOT, "src"),
                    os.path.join(ROOT, "bench", "load-time.cpp"),
                    os.path.join(build, "libkivbuild_core.a"), "-o", loader], check=True)
    return os.path.join(build, "kivbuild"), loader


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="1000,2000,5000,10000,20000",
                        help="modules of each project")
    parser.add_argument("--runs", type=int, default=11, help="loads of each file")
    parser.add_argument("--work", default="/tmp/kivbuild-loadtime")
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    standin, _ = scale.build_helpers(args.work)
    kivbuild, loader = build_loader(args.work)
    environment = dict(os.environ)
    environment["PATH"] = standin + os.pathsep + environment["PATH"]
    print("medians of %d loads" % args.runs)
    print("%7s %-12s %9s %8s %10s %12s" % (
        "modules", "file", "lines", "MB", "load", "per 1k lines"))
    for size in [int(s) for s in args.sizes.split(",")]:
        project = os.path.join(args.work, "project-%d" % size)
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "generate.py"), project,
                        "--packages", str(scale.PACKAGES),
                        "--modules", str(max(1, size // scale.PACKAGES)),
                        "--executables", str(scale.PROGRAMS)],
                       check=True, stdout=subprocess.DEVNULL)
        for build in (["-j", str(scale.cpus())], []):
            subprocess.run([kivbuild] + build, cwd=project, env=environment, check=True,
                           stdout=subprocess.DEVNULL)
        lines = subprocess.run([loader, str(args.runs)], cwd=project, check=True,
                               capture_output=True, text=True).stdout.splitlines()
        for line in lines:
            name, count, size_bytes, milliseconds = line.split()
            count, milliseconds = int(count), float(milliseconds)
            print("%7d %-12s %9d %8.1f %7.1f ms %9.2f ms" % (
                size, name, count, int(size_bytes) / 1e6, milliseconds,
                milliseconds * 1000 / count))
        sys.stdout.flush()
        shutil.rmtree(project)


if __name__ == "__main__":
    main()
