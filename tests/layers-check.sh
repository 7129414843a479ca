#!/bin/sh
# Checks that every include in the sources runs down the layers listed in
# the layers file (the driver, then language, model, engine, toolchain and
# platform): a file includes files of its own layer and of those below it.
# Names each include that runs up, and each file that belongs to no layer.
sources=$1
layers=$2
status=0
for file in "$sources"/*.h "$sources"/*.cpp; do
  name=$(basename "$file")
  name=${name%.*}
  problems=$({ echo "$name"; sed -n 's|^#include "kivbuild/\([A-Za-z0-9_]*\)\.h".*|\1|p' "$file"; } |
    awk -v path="$file" '
      FNR == NR {
        if ($0 ~ /^#/ || $0 !~ /:/) next
        depth++
        sub(/:$/, "", $1)
        for (i = 2; i <= NF; i++) layer[$i] = depth
        title[depth] = $1
        next
      }
      FNR == 1 {
        file = $0
        if (!(file in layer)) { print path ": " file " is in no layer"; exit }
        next
      }
      !($0 in layer) { print path ": " $0 " is in no layer"; next }
      layer[$0] < layer[file] {
        print path ": includes " $0 " of the " title[layer[$0]] " layer, above its own (" \
              title[layer[file]] ")"
      }' "$layers" -)
  if [ -n "$problems" ]; then
    printf '%s\n' "$problems"
    status=1
  fi
done
exit $status
