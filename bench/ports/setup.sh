#!/bin/sh
# Usage: bench/ports/setup.sh LIBRARY CHECKOUT PROJECT
#
# Makes PROJECT a kivbuild project of a library's checkout (LIBRARY is
# SQLiteCpp or leveldb, the name of a directory beside this script): the
# checkout's tree as it stands becomes PROJECT/src/, and the build file
# written here for it PROJECT/KivBuildfile. Nothing of the library is kept
# in this repository; bring the checkout yourself, for example with
#     git clone https://github.com/SRombauts/SQLiteCpp
#     git clone https://github.com/google/leveldb
# An earlier PROJECT/src/ is replaced; the rest of PROJECT (build/, bin/,
# lib/, kivbuild's record) stays, so that a build after it is a rebuild.
set -eu
if [ "$#" -ne 3 ]; then
    echo "usage: $0 LIBRARY CHECKOUT PROJECT" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
library=$1
checkout=$2
project=$3
if [ ! -f "$here/$library/KivBuildfile" ]; then
    echo "$0: no build file for $library in $here" >&2
    exit 2
fi
mkdir -p "$project"
rm -rf "$project/src"
mkdir "$project/src"
# The tree as it stands, without the repository's own files.
(cd "$checkout" && tar -cf - --exclude=./.git .) | (cd "$project/src" && tar -xf -)
cp "$here/$library/KivBuildfile" "$project/KivBuildfile"
