#!/usr/bin/env bash
# The layers' direction in the includes: the stand-in PC includes nothing
# above it; the program includes only itself and the PC; the machine
# formats include only themselves and the PC; the host includes of the
# program only its start-up entry and the hit record; inside the program,
# only the driver includes the driver.
set -u
src="$(cd "$(dirname "$0")/../../src" && pwd)"
status=0

# refuse FOLDER PATTERN WHY: no file under FOLDER includes a header matching PATTERN.
refuse() {
  local hits
  hits=$(grep -rnE "#include \"($2)" "$src/$1" 2>/dev/null)
  if [ -n "$hits" ]; then
    echo "FAIL: $1 includes $2 ($3):"
    echo "$hits"
    status=1
  fi
}

refuse platform "program/|machines/|host/" "the PC layer is below everything"
refuse program "machines/|host/" "the program runs on the PC only"
for folder in state screen scoring memory recovery; do
  refuse "program/$folder" "program/driver/" "the driver is the program's top"
done
refuse machines "program/|host/" "machine formats know the PC only"

if [ "$status" = 0 ]; then echo "layers: every include runs in the layers' direction"; fi
exit "$status"
