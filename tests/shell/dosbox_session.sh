# shellcheck shell=bash
# Shared by the DOSBox tests (sourced): skipped without Debian's DOSBox,
# their fail, and a DOSBox session run headless.
if ! command -v dosbox >/dev/null; then
  echo "dosbox not installed: skipped"
  exit 77
fi
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# dosbox_session DIR SECONDS XMS EMS UMB: boots DOSBox (16 MB, its XMS and
# EMS drivers and upper memory blocks each true or false) with DIR/c as
# drive C:, runs from C:\ the [autoexec] lines on standard input, which end
# it, and gives it SECONDS to do so. DOSBox writes its own settings file
# under HOME: it gets DIR; its messages go into DIR/dosbox.log.
dosbox_session() {
  local dir=$1 seconds=$2 xms=$3 ems=$4 umb=$5
  {
    cat <<CONF
[sdl]
output=surface
[dosbox]
memsize=16
[cpu]
core=auto
cycles=max
[dos]
xms=$xms
ems=$ems
umb=$umb
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
mount c "$dir/c"
c:
CONF
    cat
  } >"$dir/dosbox.conf"
  HOME=$dir SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 10 "$seconds" dosbox -conf "$dir/dosbox.conf" \
    </dev/null >"$dir/dosbox.log" 2>&1 || fail "${dir##*/}: dosbox ended with $?: $(tail -5 "$dir/dosbox.log")"
}
