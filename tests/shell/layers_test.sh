#!/usr/bin/env bash
# The layers' direction: the stand-in PC includes nothing above it; the
# program's folders include only themselves and the PC; the machine formats
# include only themselves and the PC; only the host includes the driver.
set -u
src="$(cd "$(dirname "$0")/../../src" && pwd)"
status=0

# refuse FOLDER PATTERN WHY: no file under FOLDER includes a header matching PATTERN.
refuse() {
  local hits
  hits=$(grep -rnE "#include \"($2)/" "$src/$1" 2>/dev/null)
  if [ -n "$hits" ]; then
    echo "FAIL: $1 includes $2 ($3):"
    echo "$hits"
    status=1
  fi
}

program='program|driver|screen|scoring|memory|recovery'
refuse platform "$program|machines|host" "the PC layer is below everything"
for folder in program driver screen scoring memory recovery; do
  refuse "$folder" "machines|host" "the program runs on the PC only"
done
for folder in program screen scoring memory recovery; do
  refuse "$folder" "driver" "the driver is the program's top"
done
refuse machines "$program|host" "machine formats know the PC only"

# The listing of hits takes the program's hits as records: of the program
# it includes the record and the start-up entry only.
hits=$(grep -nE "#include \"($program)/" "$src/host/hit_listing.cpp" | grep -vE '"driver/(hit_record|startup)\.h"')
if [ -n "$hits" ]; then
  echo "FAIL: host/hit_listing.cpp includes more of the program than its hit records and start-up entry:"
  echo "$hits"
  status=1
fi

if [ "$status" = 0 ]; then echo "layers: every include runs in the layers' direction"; fi
exit "$status"
