#!/usr/bin/env bash
# The layers' direction in the includes: the stand-in PC includes nothing
# above it; the program includes only itself and the PC; the machine
# formats include only themselves and the PC; inside the program, only the
# driver includes the driver; the DOS platform is the PC; the program holds
# nothing only one of the builds could take.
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
# The DOS platform is the PC for real: below the program, as platform/ is;
# only its entry, the DOS build's host, starts the program.
hits=$(grep -rnE "#include \"(program|machines|host)/" "$src/dos" 2>/dev/null |
  grep -v '/dos/main\.cpp:[0-9]*:#include "program/driver/startup\.h"$')
if [ -n "$hits" ]; then
  echo "FAIL: dos includes the program or the host (the PC layer is below everything; main.cpp starts the program):"
  echo "$hits"
  status=1
fi

# The program is the same for Linux and DOS: no conditional on the build,
# and nothing that needs a run-time library the DOS build lacks.
hits=$(grep -rnE '^\s*#\s*(if|ifdef|ifndef|elif).*(DOS|I386|i386|__i386__|_M_IX86|PILK_DOS)|thread_local|<(string|vector|optional|memory|map|iostream)>' \
  "$src/program" 2>/dev/null)
if [ -n "$hits" ]; then
  echo "FAIL: program holds what the DOS build cannot take (a DOS conditional, thread_local, a container):"
  echo "$hits"
  status=1
fi

# The host starts the program, takes its hits as records and reads the
# records of PIL.K by the program's own texts: of the program it includes
# those three headers only.
hits=$(grep -rnE '#include "program/' "$src/host" |
  grep -vE '"program/(driver/startup|driver/hit_record|recovery/record_format)\.h"')
if [ -n "$hits" ]; then
  echo "FAIL: host includes more of the program than its start-up entry, the hit record and the record format:"
  echo "$hits"
  status=1
fi

if [ "$status" = 0 ]; then echo "layers: every include runs in the layers' direction"; fi
exit "$status"
