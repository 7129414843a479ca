#!/bin/sh
# Usage: mingw-wrappers.sh DIR
#
# Fills DIR with the toolchain programs under the plain names that kivbuild
# starts (c++, cc for C sources, cpp, dlltool, dllwrap, and ar for static
# libraries), each a symbolic link to the MinGW-w64 cross tool, so that
# PATH=DIR:$PATH kivbuild builds Windows programs, DLLs and static libraries
# on Linux.
#
# as and ld are there as well: started under a plain name, dlltool and
# dllwrap look for the assembler and for each other by plain names on PATH,
# where the host's ELF tools would otherwise answer and fail.
set -eu

if [ "$#" -ne 1 ]; then
    echo "usage: $0 DIR" >&2
    exit 2
fi
dir=$1
triplet=x86_64-w64-mingw32

# Links DIR/NAME to the first of the cross tools named by the candidates.
link() {
    name=$1
    shift
    for candidate in "$@"; do
        if target=$(command -v "$triplet-$candidate"); then
            ln -sfn "$target" "$dir/$name"
            return 0
        fi
    done
    echo "$0: $triplet-$1 not found; install g++-mingw-w64-x86-64-posix and binutils-mingw-w64-x86-64" >&2
    exit 1
}

mkdir -p "$dir"
# The posix thread model is preferred: its libstdc++ has std::thread.
link c++ g++-posix g++
link cc gcc-posix gcc
link cpp cpp-posix cpp
link dlltool dlltool
link dllwrap dllwrap
link ar ar
link as as
link ld ld
