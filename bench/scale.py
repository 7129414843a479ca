#!/usr/bin/env python3
"""Times kivbuild against ninja on projects of 2,000 and 20,000 modules.

For each size, bench/generate.py writes a project of 100 packages and 20
programs (the modules spread evenly over the packages) together with a
build.ninja that runs the very commands kivbuild runs. Each tool builds a
copy of its own. Two modes:

  real    the real compiler;
  engine  the engine alone: bench/standin-cxx.c, compiled here, stands in
          for c++ and writes objects, programs and dependency files at
          once, so that what is left is the tool's own cost per step.

In each mode, four cases, every one in alternating runs (kivbuild, ninja,
kivbuild, ...) so that a change in the machine's load hits both alike:

  full     a full build at -j of all CPUs (the outputs removed before each);
  no-op    a build with nothing to do;
  header   a build after one header that three modules include changed;
  source   a build after one source changed.

A change is a new line of code, different at each run, that changes the
objects made from it (kivbuild decides by contents, and skips a link whose
objects come out the same, so a touch alone or a comment would build
nothing); the stand-in's objects carry a checksum of what they read.

The table gives medians, the ratio to ninja, and each tool's own peak
resident memory, without its children's (bench/measure.c, in one more run
of each tool). Other work on the machine shows in
the spread; run it when the machine is quiet, or take more runs. Settings
come from the command line (--help); kivbuild is built in Release first.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGES = 100
PROGRAMS = 20
TOOLS = ("kivbuild", "ninja")
# A header of the first program that three modules include, and a source,
# each changed before every run of its case.
TOUCHED_HEADER = "src/p0/m1.h"
TOUCHED_SOURCE = "src/p0/m0.cpp"
OUTPUTS = {"kivbuild": ["build", "bin", "lib", "include"],
           "ninja": ["build", "bin", "lib", ".ninja_log", ".ninja_deps"]}


def cpus():
    return len(os.sched_getaffinity(0))


def build_kivbuild(work):
    build = os.path.join(work, "kivbuild-build")
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                    "-DBUILD_TESTING=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j", str(cpus()), "--target", "kivbuild"],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build, "kivbuild")


def system_headers():
    """The system headers the real compiler names for a module's source, as
    the tail of a make rule."""
    rule = subprocess.run(["c++", "-M", "-x", "c++", "-"], input="#include <cstdint>\n",
                          capture_output=True, text=True, check=True).stdout
    words = rule.replace("\\\n", " ").split()[1:]
    return "".join(" \\\n %s" % word for word in words if word != "-")


def build_helpers(work):
    """The stand-in compiler, as c++ in a directory of its own, and the
    program that measures each build."""
    directory = os.path.join(work, "standin")
    os.makedirs(directory, exist_ok=True)
    headers = system_headers().replace("\\", "\\\\").replace("\n", "\\n")
    subprocess.run(["cc", "-O2", "-o", os.path.join(directory, "c++"),
                    '-DSTANDIN_SYSTEM_HEADERS="%s"' % headers,
                    os.path.join(ROOT, "bench", "standin-cxx.c")], check=True)
    measure = os.path.join(work, "measure")
    subprocess.run(["cc", "-O2", "-o", measure, os.path.join(ROOT, "bench", "measure.c")],
                   check=True)
    return directory, measure


class Runner:
    def __init__(self, kivbuild, measure, jobs):
        self.kivbuild = kivbuild
        self.measure = measure
        self.jobs = jobs

    def command(self, tool, full, memory):
        # ninja's own default is the CPUs and two more, so both are told.
        jobs = ["-j", str(self.jobs)] if full else []
        return ([self.measure] + (["--memory"] if memory else []) +
                ([self.kivbuild] if tool == "kivbuild" else ["ninja"]) + jobs)

    def run(self, tool, directory, environment, full=False, memory=False):
        """The seconds one build took, or with memory the tool's peak
        resident memory in MB."""
        child = subprocess.run(self.command(tool, full, memory), cwd=directory,
                               env=environment, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
        if child.returncode != 0:
            sys.exit("%s failed in %s:\n%s" % (tool, directory, child.stderr))
        line = [l for l in child.stderr.splitlines() if l.startswith("measure: ")][-1]
        value = float(line.split()[1])
        return value / 1024.0 if memory else value


def remove_outputs(tool, directory):
    for name in OUTPUTS[tool]:
        path = os.path.join(directory, name)
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path)
        elif os.path.lexists(path):
            os.remove(path)


class Editor:
    """Changes a file so that what is compiled from it changes: a variable
    that the compiler keeps, with a value of its own at each call."""

    def __init__(self):
        self.count = 0

    def __call__(self, directory, relative):
        self.count += 1
        path = os.path.join(directory, relative)
        with open(path) as file:
            text = file.read()
        line = "__attribute__((used)) static const int kivbench_edit%d = %d;\n" % (
            self.count, self.count)
        # Inside a header's include guard.
        guard = text.rfind("#endif")
        at = guard if guard >= 0 else len(text)
        with open(path, "w") as file:
            file.write(text[:at] + line + text[at:])


def time_case(label, name, copies, runner, environment, runs, prepare, full=False):
    """Alternating timed runs, then one run of each tool for its memory."""
    seconds = {tool: [] for tool in TOOLS}
    for _ in range(runs):
        for tool in TOOLS:
            prepare(tool, copies[tool])
            seconds[tool].append(runner.run(tool, copies[tool], environment, full))
    memory = {}
    for tool in TOOLS:
        prepare(tool, copies[tool])
        memory[tool] = runner.run(tool, copies[tool], environment, full, memory=True)
    kiv, nin = (statistics.median(seconds[tool]) for tool in TOOLS)
    print("%-11s %-7s %10.1f ms %10.1f ms %7.3f %8.1f MB %8.1f MB" % (
        label, name, kiv * 1000, nin * 1000, kiv / nin, memory["kivbuild"], memory["ninja"]))
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sizes", default="2000,20000", help="modules of each project")
    parser.add_argument("--modes", default="engine,real", help="real, engine or both")
    parser.add_argument("--cases", default="full,no-op,header,source")
    parser.add_argument("--runs", type=int, default=11, help="runs of the quick cases")
    parser.add_argument("--full-runs", type=int, default=3, help="runs of the full builds")
    parser.add_argument("--jobs", type=int, default=cpus(), help="-j of the full builds")
    parser.add_argument("--work", default="/tmp/kivbuild-scale")
    args = parser.parse_args()
    for tool in ("ninja", "cc", "c++", "cpp"):
        if not shutil.which(tool):
            sys.exit("%s is needed" % tool)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    standin, measure = build_helpers(args.work)
    runner = Runner(build_kivbuild(args.work), measure, args.jobs)
    cases = args.cases.split(",")
    print("%d CPUs, full builds at -j%d; medians of %d runs (full: %d)" % (
        cpus(), args.jobs, args.runs, args.full_runs))
    print("%-11s %-7s %13s %13s %7s %11s %11s" % (
        "size mode", "case", "kivbuild", "ninja", "ratio", "kiv. peak", "ninja peak"))
    for size in [int(s) for s in args.sizes.split(",")]:
        source = os.path.join(args.work, "source-%d" % size)
        subprocess.run([sys.executable, os.path.join(ROOT, "bench", "generate.py"), source,
                        "--packages", str(PACKAGES), "--modules", str(max(1, size // PACKAGES)),
                        "--executables", str(PROGRAMS)], check=True, stdout=subprocess.DEVNULL)
        for mode in args.modes.split(","):
            environment = dict(os.environ)
            if mode == "engine":
                environment["PATH"] = standin + os.pathsep + environment["PATH"]
            copies = {}
            for tool in TOOLS:
                copies[tool] = os.path.join(args.work, "%s-%s-%d" % (tool, mode, size))
                shutil.copytree(source, copies[tool], symlinks=True)
            label = "%d %s" % (size, mode)
            if "full" in cases:
                time_case(label, "full", copies, runner, environment, args.full_runs,
                          remove_outputs, full=True)
            else:
                for tool in TOOLS:
                    runner.run(tool, copies[tool], environment, full=True)
            if "no-op" in cases:
                time_case(label, "no-op", copies, runner, environment, args.runs,
                          lambda tool, directory: None)
            edit = Editor()
            if "header" in cases:
                time_case(label, "header", copies, runner, environment, args.runs,
                          lambda tool, directory: edit(directory, TOUCHED_HEADER))
            if "source" in cases:
                time_case(label, "source", copies, runner, environment, args.runs,
                          lambda tool, directory: edit(directory, TOUCHED_SOURCE))
            for directory in copies.values():
                shutil.rmtree(directory)


if __name__ == "__main__":
    main()
