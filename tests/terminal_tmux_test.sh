#!/usr/bin/env bash
# The terminal front end in a real terminal: pilk runs in a tmux pane with
# the demo machine, a phrase is typed, the boxes and their colours are read
# back, and the terminal must be restored after every end.
#   $1: the pilk binary.
set -uo pipefail

pilk=${1:?usage: terminal_tmux_test.sh PILK}
command -v tmux >/dev/null || { echo "tmux is not installed"; exit 77; }
pilk=$(cd "$(dirname "$pilk")" && pwd)/$(basename "$pilk")

work=$(mktemp -d)
socket="pilk-test-$$"
tmx() { tmux -L "$socket" -f /dev/null "$@"; }
cleanup() { tmx kill-server >/dev/null 2>&1; rm -rf "$work"; }
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

term=tmux-256color
infocmp "$term" >/dev/null 2>&1 || term=screen
# The pane's shell runs in $work; every run appends "EXIT=<code>" to the pane.
LANG=C.UTF-8 tmx new-session -d -s t -x 100 -y 30 \
  "cd '$work' && env -i PATH=/usr/bin:/bin HOME='$work' LANG=C.UTF-8 TERM=$term PS1='$ ' \
     ASAN_OPTIONS='${ASAN_OPTIONS:-detect_leaks=0}' UBSAN_OPTIONS='${UBSAN_OPTIONS:-}' bash --norc --noprofile" ||
  { echo "cannot start tmux"; exit 77; }
tmx set-option -g status off >/dev/null

screen() { tmx capture-pane -p -t t "$@"; }
# Waits until the pane shows the text (fixed string), up to 15 seconds.
wait_for() {
  local text=$1 i
  for i in $(seq 150); do
    screen | grep -qF -- "$text" && return 0
    sleep 0.1
  done
  echo "--- pane while waiting for: $text"; screen; echo "---"
  return 1
}
# Starts pilk in the pane and waits for the search field.
start_pilk() {
  tmx send-keys -t t "clear; '$pilk'; echo EXIT=\$?" Enter
  wait_for " Search for: "
}
# The terminal's modes after the run: canonical input and echo back on.
check_modes() {
  local what=$1
  tmx send-keys -t t "clear; stty -a | tr ' ;' '\n\n' | grep -xE -- '-?(icanon|echo|isig)' | tr '\n' ' '; echo MODES" Enter
  wait_for "MODES" || { fail "$what: stty gave nothing"; return; }
  local modes
  modes=$(screen | grep -F "MODES" | grep -v "stty")
  case "$modes" in
    *-icanon* | *-echo\ * | *-isig*) fail "$what: terminal not restored: $modes" ;;
    *icanon*echo*isig* | *isig*icanon*echo*) ok "$what: terminal restored ($modes)" ;;
    *) fail "$what: unexpected modes: $modes" ;;
  esac
  [ "$(tmx display -p -t t '#{alternate_on}')" = 0 ] || fail "$what: left in the alternate screen"
}
pilk_pid() { pgrep -P "$(tmx display -p -t t "#{pane_pid}")" -x "$(basename "$pilk")" | head -1; }

# --- A phrase typed, not found: the boxes, their colours, the normal end ------
if start_pilk; then
  [ "$(tmx display -p -t t '#{alternate_on}')" = 0 ] && ok "draws in the normal screen" ||
    fail "pilk switched to the alternate screen"
  sleep 0.3
  tmx send-keys -t t -l "no such phrase, zebra"
  tmx send-keys -t t Enter
  if wait_for " Text not found " && wait_for "EXIT="; then
    rows=$(screen)
    row() { sed -n "$1p" <<<"$rows"; }
    [ "$(row 5)" = "                     ╔════════════ PILK V3.2 ═════════════╗" ] && ok "prompt box top row" ||
      fail "prompt box row 5: '$(row 5)'"
    [ "$(row 6)" = "                     ║  Enter a phrase to find in memory  ║" ] && ok "prompt box body" ||
      fail "prompt box row 6: '$(row 6)'"
    case "$(row 9)" in
      "              ║ no such phrase, zebra "*"║") ok "typed phrase in the search field" ;;
      *) fail "search field row 9: '$(row 9)'" ;;
    esac
    case "$(row 15)" in
      *"║   Try a new phrase?   ║"*) ok "closing box on rows 14-16, still visible after the end" ;;
      *) fail "closing box row 15: '$(row 15)'" ;;
    esac
    # The shell's prompt comes back below the cursor's last place (row 24).
    [ "$(row 25)" = "EXIT=0" ] && ok "exit code 0, prompt below the cursor" || fail "row 25: '$(row 25)'"
    # Colours: the frames are green on blue (0x12), the body light grey on black.
    has() { grep -qP "(\\[|;)$1[;m]" <<<"$2"; }
    frame=$(tmx capture-pane -p -e -t t | sed -n 5p | grep -oP '(\e\[[0-9;]*m)+(?=╔)')
    if has 32 "$frame" && has 44 "$frame"; then
      ok "frame drawn green on blue"
    else
      fail "frame colours: $(cat -v <<<"$frame")"
    fi
    body=$(tmx capture-pane -p -e -t t | sed -n 6p | grep -oP '(\e\[[0-9;]*m)+(?=  Enter a phrase)')
    if [ -n "$body" ] && ! has 44 "$body" && ! has 32 "$body"; then
      ok "body no longer green on blue"
    else
      fail "body colours: $(cat -v <<<"$body")"
    fi
  else
    fail "the run did not end with the closing box"
  fi
  check_modes "normal end"
else
  fail "pilk did not show its search field"
fi

# --- The break key: Ctrl+C while the phrase is typed -----------------------
if start_pilk; then
  sleep 0.3
  tmx send-keys -t t -l "abc"
  sleep 0.3
  tmx send-keys -t t C-c
  if wait_for "EXIT="; then
    screen | grep -qF "║ abc^C" && ok "break key echoes ^C" || fail "no ^C after the typed text"
    screen | grep -qx "EXIT=255" && ok "break key ends with 255" || fail "break exit: $(screen | grep EXIT=)"
  else
    fail "Ctrl+C did not end the run"
  fi
  check_modes "break key"
fi

# --- SIGTERM while waiting for a key: ends with 143, terminal restored ----------
if start_pilk; then
  pid=$(pilk_pid)
  if [ -n "$pid" ]; then
    kill -TERM "$pid"
    if wait_for "EXIT="; then
      screen | grep -q "^EXIT=143" && ok "SIGTERM ends with 143" || fail "SIGTERM exit: $(screen | grep EXIT=)"
    else
      fail "SIGTERM did not end the run"
    fi
    check_modes "SIGTERM"
  else
    fail "no pilk process found in the pane"
  fi
fi

# --- A crash signal: the modes are put back before the program dies ------------
if start_pilk; then
  pid=$(pilk_pid)
  if [ -n "$pid" ]; then
    kill -SEGV "$pid"
    wait_for "EXIT=" && ok "crash signal ended the run" || fail "SIGSEGV did not end the run"
    # The signal's own end (139), or AddressSanitizer's report (1) in a sanitizer build.
    screen | grep -qE "^EXIT=(139|1)$" && ok "crash signal handed on" || fail "SIGSEGV exit: $(screen | grep EXIT=)"
    check_modes "crash signal"
  fi
fi

# --- Too small a terminal: a request to enlarge it, then the screen again -------
if start_pilk; then
  tmx resize-window -t t -x 60 -y 20
  wait_for "Please enlarge" && ok "asks for a larger terminal" || fail "no request to enlarge the terminal"
  tmx resize-window -t t -x 100 -y 30
  wait_for " PILK V3.2 " && ok "redrawn after the resize" || fail "not redrawn after the resize"
  tmx send-keys -t t C-c
  wait_for "EXIT=" || fail "Ctrl+C after the resize did not end the run"
  check_modes "after resize"
fi

# --- A phrase of the demo letter, accepted: the text goes to PIL.K ---------------
if start_pilk; then
  sleep 0.3
  tmx send-keys -t t -l "the view from the upstairs window"
  tmx send-keys -t t Enter
  for i in $(seq 10); do
    wait_for "y/n" || break
    tmx send-keys -t t y
    sleep 0.5
    screen | grep -qF "EXIT=" && break
    # A save in progress ends by itself; wait for the next question or the end.
    for j in $(seq 100); do
      screen | grep -qF -e "y/n" -e "EXIT=" && break
      sleep 0.1
    done
    screen | grep -qF "EXIT=" && break
  done
  if wait_for "EXIT="; then
    grep -qF "the view from the upstairs window" "$work/PIL.K" 2>/dev/null &&
      ok "accepted text saved in PIL.K" || fail "PIL.K does not hold the phrase"
  else
    fail "the accepted run did not end"
  fi
  check_modes "after a save"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all terminal checks passed"
