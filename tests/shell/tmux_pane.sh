# shellcheck shell=bash
# Shared by the tmux tests (sourced, with $pilk set): a tmux server of the
# test's own, one pane running a clean shell in a scratch folder ($work),
# the pane read back, commands run in it, the terminal's modes checked
# after a run, and the test's tally of failures.
command -v tmux >/dev/null || { echo "tmux is not installed"; exit 77; }
pilk=$(cd "$(dirname "$pilk")" && pwd)/$(basename "$pilk")

work=$(mktemp -d)
socket="pilk-$(basename "$0" .sh)-$$"
tmx() { tmux -L "$socket" -f /dev/null "$@"; }
cleanup() {
  tmx kill-server >/dev/null 2>&1
  sleep 0.2
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

term=tmux-256color
infocmp "$term" >/dev/null 2>&1 || term=screen

# start_pane WIDTH HEIGHT [BASH OPTION]: the pane's shell, in $work, with
# nothing of the caller's environment but the sanitizers' options; $shell
# holds its command, for further windows.
start_pane() {
  shell="cd '$work' && env -i PATH=/usr/bin:/bin HOME='$work' LANG=C.UTF-8 TERM=$term PS1='$ ' \
    ASAN_OPTIONS='${ASAN_OPTIONS:-detect_leaks=0}' UBSAN_OPTIONS='${UBSAN_OPTIONS:-}' bash --norc --noprofile ${3:-}"
  LANG=C.UTF-8 tmx new-session -d -s t -x "$1" -y "$2" "$shell" || { echo "cannot start tmux"; exit 77; }
  tmx set-option -g status off >/dev/null
}

screen() { tmx capture-pane -p -t t "$@"; }
# wait_for TEXT [SECONDS]: waits until the pane shows the text (fixed
# string), up to SECONDS (15).
wait_for() {
  local text=$1 i
  for i in $(seq $((${2:-15} * 10))); do
    screen | grep -qF -- "$text" && return 0
    sleep 0.1
  done
  echo "--- pane while waiting for: $text"; screen; echo "---"
  return 1
}

# Commands sent to the pane are numbered, one number a command, and each
# ends by printing "$end=<its exit code>" ($end is EXIT<n>), built from
# pieces, so that neither the line of the command before nor the command
# line echoed in the pane holds it.
commands=0
# run_in_pane COMMAND: sends the command to the pane, cleared first, and
# goes on at once.
run_in_pane() {
  commands=$((commands + 1))
  end="EXIT$commands"
  tmx send-keys -t t "clear; $1; printf '%s%s=%s\n' EXIT $commands \$?" Enter
}
# run COMMAND: sends the command and waits, up to 30 seconds, for its end.
run() {
  run_in_pane "$1"
  wait_for "$end=" 30
}

# check_modes WHAT: the terminal as the pane's shell has it after a run:
# canonical input, echo and signals on, the normal screen, the keypad in
# its normal mode.
check_modes() {
  local what=$1
  commands=$((commands + 1))
  tmx send-keys -t t "clear; stty -a | tr ' ;' '\n\n' | grep -xE -- '-?(icanon|echo|isig)' | tr '\n' ' '; printf '%s%s:\n' MODES $commands" Enter
  wait_for "MODES$commands:" || { fail "$what: stty gave nothing"; return; }
  judge_modes "$what" "$(screen | grep -F "MODES$commands:")"
  [ "$(tmx display -p -t t '#{alternate_on}')" = 0 ] && ok "$what: normal screen" ||
    fail "$what: left in the alternate screen"
}
# judge_modes WHAT MODES: judges a line of stty modes and the pane's keypad
# flags.
judge_modes() {
  local what=$1 modes=$2
  case "$modes" in
    *-icanon* | *-echo\ * | *-isig*) fail "$what: terminal not restored: $modes" ;;
    *icanon*echo*isig* | *isig*icanon*echo*) ok "$what: terminal restored ($modes)" ;;
    *) fail "$what: unexpected modes: $modes" ;;
  esac
  [ "$(tmx display -p -t t '#{keypad_flag}#{keypad_cursor_flag}')" = 00 ] ||
    fail "$what: keypad left in application mode"
}

# start_on_shrinking_image: pilk in the pane on $work/xms.img, a machine of
# 640 KB of conventional memory and 1 MB of extended memory with a letter in
# conventional memory; once pilk asks about the letter's hit, the image is
# cut to its first megabyte, so that the search, sent on, reads extended
# memory that is no longer there. Fails when pilk does not ask.
start_on_shrinking_image() {
  python3 - "$work/xms.img" <<'PY'
import sys
image = bytearray(0x210000)  # conventional memory, then 1 MB of extended memory
image[0x413:0x415] = (640).to_bytes(2, "little")
letter = b"Dear Ann, the garden is full of roses this year and the apple trees are heavy with fruit. "
image[0x30000:0x30000 + len(letter)] = letter
open(sys.argv[1], "wb").write(image)
PY
  run_in_pane "'$pilk' --machine xms.img roses"
  wait_for "y/n" || return 1
  truncate -s 1M "$work/xms.img"
}
