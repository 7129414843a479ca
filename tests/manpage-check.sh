#!/bin/sh
# Checks the manual page: groff reports no warning on it, and it describes
# every option that "kivbuild --help" lists, each in an entry of its own. Exits 77, which CTest counts as
# skipped, when groff is not installed.
page=$1
kivbuild=$2
if ! command -v groff >/dev/null 2>&1; then
  echo "groff is not installed"
  exit 77
fi
warnings=$(groff -ww -z -man "$page" 2>&1)
if [ -n "$warnings" ]; then
  printf '%s\n' "$warnings"
  exit 1
fi
# Plain text on long lines, so that no option is hyphenated or broken.
text=$(groff -man -Tascii -P-cbou -rLL=1000n "$page")
options=$("$kivbuild" --help | sed -n '/^options:$/,$p' |
  awk '/^  -/ { sub(/^  /, ""); split($0, syntax, /  +/); print syntax[1] }')
if [ -z "$options" ]; then
  echo "kivbuild --help lists no option"
  exit 1
fi
missing=0
while IFS= read -r option; do
  if ! printf '%s\n' "$text" | awk -v option="$option" '
      { sub(/^ +/, "") }
      index($0, option) == 1 && substr($0, length(option) + 1, 1) ~ /^( |)$/ { found = 1 }
      END { exit !found }'; then
    echo "the manual page does not describe $option"
    missing=1
  fi
done <<OPTIONS
$options
OPTIONS
exit $missing
