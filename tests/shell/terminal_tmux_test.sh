#!/usr/bin/env bash
# The terminal front end in a real terminal: pilk runs in a tmux pane with
# the demo machine, a phrase is typed, the boxes and their colours are read
# back, and the terminal must be restored after every end.
#   $1: the pilk binary.
set -uo pipefail

pilk=${1:?usage: terminal_tmux_test.sh PILK}
command -v python3 >/dev/null || { echo "python3 is not installed"; exit 77; }
source "$(dirname "$0")/tmux_pane.sh"
# The pane's shell runs in $work; every command sent to it ends with a line
# "$end=<code>" (see run_in_pane). The markers this test prints itself
# (MODES<n>, CRASHED<n>) take their numbers from the same count, $commands,
# and are printed from pieces too.
start_pane 100 30
# What a run of the demo machine says at its end, below the last screen.
demo_note="pilk: searched the built-in demo machine; give an image with --machine IMAGE"
# Waits until the pane no longer shows the text (fixed string), up to 15 seconds.
wait_gone() {
  local text=$1 i
  for i in $(seq 150); do
    screen | grep -qF -- "$text" || return 0
    sleep 0.1
  done
  echo "--- pane still showing: $text"; screen; echo "---"
  return 1
}
# Resizes the window and waits until the pane's terminal has the new size
# (tmux may hand a resize to the pane's terminal a little later, and may
# bring back rows from its history at once, before the program redraws).
resize_pane() {
  local columns=$1 rows=$2 tty i
  tmx resize-window -t t -x "$columns" -y "$rows"
  tty=$(tmx display -p -t t '#{pane_tty}')
  for i in $(seq 150); do
    [ "$(stty -F "$tty" size 2>/dev/null)" = "$rows $columns" ] && return 0
    sleep 0.1
  done
  echo "--- the pane's terminal did not become $columns x $rows"
  return 1
}
# Waits until the program in the pane has read every key sent to it: the
# input queue of the pane's terminal is empty.
wait_keys_read() {
  local tty i
  tty=$(tmx display -p -t t '#{pane_tty}')
  sleep 0.2
  for i in $(seq 150); do
    [ "$(python3 -c 'import fcntl, os, struct, sys, termios
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
print(struct.unpack("i", fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0"))[0])' "$tty")" = 0 ] && return 0
    sleep 0.1
  done
  return 1
}
# Starts pilk in the pane and waits for the search field.
start_pilk() {
  run_in_pane "'$pilk'"
  wait_for " Search for: "
}
# The pilk this test started: a child of the pane's shell, or of a script
# that shell runs; never another run's pilk (or a user's own).
pilk_pid() {
  local pane parent pid
  pane=$(tmx display -p -t t "#{pane_pid}")
  for parent in "$pane" $(pgrep -P "$pane"); do
    pid=$(pgrep -P "$parent" -x "$(basename "$pilk")" | head -1)
    [ -n "$pid" ] && { echo "$pid"; return 0; }
  done
  return 1
}
# in_default_colours WHAT ROW MESSAGE: the pane's row holds the message in
# the terminal's default colours (what follows it is the rest of the row,
# blank).
in_default_colours() {
  local what=$1 row=$2 message=$3 plain
  plain=$(tmx capture-pane -p -e -t t | sed -n "${row}p")
  grep -qxP "(\e\[(0|39|49)m)*\Q$message\E(\e\[[0-9;]*m)*" <<<"$plain" &&
    ok "$what: the message in the terminal's default colours" || fail "$what: message drawn as $(cat -v <<<"$plain")"
}

# --- A phrase typed, not found: the boxes, their colours, the normal end ------
if start_pilk; then
  [ "$(tmx display -p -t t '#{alternate_on}')" = 0 ] && ok "draws in the normal screen" ||
    fail "pilk switched to the alternate screen"
  sleep 0.3
  tmx send-keys -t t -l "no such phrase, zebra"
  tmx send-keys -t t Enter
  if wait_for " Text not found " && wait_for "$end="; then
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
    # Below the cursor's last place (row 24): that the demo machine was
    # searched, then the shell's prompt.
    [ "$(row 25)" = "$demo_note" ] && ok "the demo machine named below the screen" || fail "row 25: '$(row 25)'"
    [ "$(row 26)" = "$end=0" ] && ok "exit code 0, prompt below the note" || fail "row 26: '$(row 26)'"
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
  if wait_for "$end="; then
    screen | grep -qF "║ abc^C" && ok "break key echoes ^C" || fail "no ^C after the typed text"
    screen | grep -qx "$end=255" && ok "break key ends with 255" || fail "break exit: $(screen | grep "$end=")"
  else
    fail "Ctrl+C did not end the run"
  fi
  check_modes "break key"
else
  fail "the break key: pilk did not show its search field"
fi

# --- SIGTERM while waiting for a key: ends with 143, terminal restored ----------
if start_pilk; then
  pid=$(pilk_pid)
  if [ -n "$pid" ]; then
    kill -TERM "$pid"
    if wait_for "$end="; then
      # The exit code stands at the start of the row below the search field.
      screen | grep -qE "^$end=143( |$)" && ok "SIGTERM ends with 143" || fail "SIGTERM exit: $(screen | grep "$end=")"
    else
      fail "SIGTERM did not end the run"
    fi
    check_modes "SIGTERM"
  else
    fail "no pilk process found in the pane"
  fi
else
  fail "SIGTERM while waiting for a key: pilk did not show its search field"
fi

# --- Crash signals: the modes are put back before the program dies ------------
# An interactive shell puts the modes back itself after a job dies of a
# signal, so pilk runs under a plain sh here, which reads the modes at once.
# The script's argument numbers its markers.
cat >"$work/crashed.sh" <<EOF
'$pilk'
echo "CRASHED\$1=\$?"
stty -a | tr ' ;' '\n\n' | grep -xE -- '-?(icanon|echo|isig)' | tr '\n' ' '
echo "CRASHMODES\$1:"
EOF
for sig in SEGV QUIT; do
  commands=$((commands + 1))
  tmx send-keys -t t "clear; sh '$work/crashed.sh' $commands" Enter
  wait_for " Search for: " || { fail "SIG$sig: pilk did not start"; continue; }
  pid=$(pilk_pid)
  [ -n "$pid" ] || { fail "SIG$sig: no pilk process found"; continue; }
  kill -"$sig" "$pid"
  wait_for "CRASHMODES$commands:" || { fail "SIG$sig did not end the run"; continue; }
  # The signal's own end (128 + signal), or AddressSanitizer's report (1).
  screen | grep -qxE "CRASHED$commands=(139|131|1)" && ok "SIG$sig handed on" ||
    fail "SIG$sig exit: $(screen | grep "CRASHED$commands=")"
  judge_modes "SIG$sig" "$(screen | grep -F "CRASHMODES$commands:")"
done

# --- Typed bytes: no UTF-8 taken as they are, Alt with a letter ignored -------
if start_pilk; then
  sleep 0.3
  tmx send-keys -t t -l "a"
  tmx send-keys -t t -H 81  # 0x81 alone is no UTF-8: code page 437's u-umlaut
  tmx send-keys -t t M-x    # Alt+X: an extended key, which the line input ignores
  tmx send-keys -t t -l "b"
  sleep 0.3
  screen | grep -qF "║ aüb " && ok "raw byte kept, Alt+X ignored" || fail "search field: $(screen | sed -n 9p)"
  tmx send-keys -t t C-c
  wait_for "$end=" || fail "Ctrl+C did not end the run"
else
  fail "typed bytes: pilk did not show its search field"
fi

# --- A typed character code page 437 has not: the bell, the key dropped ------
# A window of its own, whose bell flag only this run can set.
tmx new-window -t t "$shell"
if resize_pane 100 30 && start_pilk; then
  sleep 0.3
  [ "$(tmx display -p -t t '#{window_bell_flag}')" = 0 ] || fail "the bell rang before the key"
  tmx send-keys -t t -l "a"
  tmx send-keys -t t -l "€"
  tmx send-keys -t t -l "b"
  if wait_for "║ ab "; then
    ok "a key without a code-page-437 form dropped, the keys around it taken"
    [ "$(tmx display -p -t t '#{window_bell_flag}')" = 1 ] && ok "the dropped key sounds the bell" ||
      fail "no bell for the dropped key"
  else
    fail "search field: $(screen | sed -n 9p)"
  fi
  tmx send-keys -t t -l " no such phrase"
  tmx send-keys -t t Enter
  if wait_for "$end="; then
    screen | grep -qF " Text not found " && screen | grep -qx "$end=0" && ok "the run goes on after the dropped key" ||
      fail "after the dropped key: $(screen | grep -e "$end=" -e "Text not")"
  else
    fail "the run after a dropped key did not end"
  fi
  check_modes "dropped key"
fi

# --- A run-time error: the PC's report stays, the reason comes below it ---------
mkdir -p "$work/folder/PIL.K"
run_in_pane "(cd folder && '$pilk' the view from the upstairs window)"
if wait_for "y/n"; then
  tmx send-keys -t t y
  if wait_for "$end="; then
    screen | grep -q "^$end=5" && ok "a run-time error ends with its code" || fail "exit: $(screen | grep "$end=")"
    report=$(screen | grep -nF "Runtime error 5" | head -1 | cut -d: -f1)
    reason=$(screen | grep -nxF "pilk: PIL.K: cannot open: Is a directory (Runtime error 5)" | cut -d: -f1)
    [ -n "$report" ] && ok "the PC's report stays on the screen" || fail "no report: $(screen | tail -8)"
    [ -n "$reason" ] && [ -n "$report" ] && [ "$reason" -gt "$report" ] &&
      ok "the reason on standard error, below the screen" || fail "reason: $(screen | tail -8)"
  else
    fail "the run-time error did not end the run"
  fi
  check_modes "run-time error"
else
  fail "no hit to save"
fi

# --- A host error under the run: the message on a line of its own, below the
# last screen, once the terminal is given back ---------------------------------
# The machine's image is cut to its first megabyte at the question on the hit
# in conventional memory; the answer sends the search on into the extended
# memory that is no longer there, with the cursor hidden in the gauge box.
if start_on_shrinking_image; then
  tmx send-keys -t t n
  if wait_for "$end="; then
    rows=$(screen)
    message="pilk: xms.img: the image shrank while it was read"
    at=$(grep -nxF -- "$message" <<<"$rows" | head -1 | cut -d: -f1)
    # The last screen keeps its 25 rows as drawn, the gauge box whole; the
    # message comes on the row below them, the prompt after it.
    [ "$(sed -n 13p <<<"$rows")" = "        ╚$(printf '═%.0s' $(seq 62))╝" ] &&
      ok "host error: the gauge box stays whole" || fail "host error: gauge box row 13: '$(sed -n 13p <<<"$rows")'"
    sed -n 1,25p <<<"$rows" | grep -qF -e "pilk:" -e "$end=" &&
      fail "host error: written over the last screen: $(sed -n 1,25p <<<"$rows" | grep -F -e "pilk:" -e "$end=")" ||
      ok "host error: nothing written over the last screen"
    [ "$at" = 26 ] && ok "host error: the message on a line of its own below the screen" ||
      fail "host error: message on row '${at:-none}': $(grep -nF "pilk:" <<<"$rows")"
    [ "$(sed -n 27p <<<"$rows")" = "$end=2" ] && ok "host error: exit 2, the prompt below the message" ||
      fail "host error: row 27: '$(sed -n 27p <<<"$rows")'"
    # Written once the terminal was given back.
    in_default_colours "host error" 26 "$message"
  else
    fail "the run on an image cut short did not end"
  fi
  check_modes "host error"
else
  fail "pilk did not ask about the hit in the image"
fi

# --- A message at the end of a run that ended well: after the terminal is given
# back, below the last screen (the screen file on a full disk) -----------------
ln -sf /dev/full "$work/full.png"
if run "'$pilk' --screen full.png no such phrase"; then
  rows=$(screen)
  message="pilk: full.png: cannot write the screen file: No space left on device"
  sed -n 1,24p <<<"$rows" | grep -qF " Text not found " && ! sed -n 1,24p <<<"$rows" | grep -qF "pilk:" &&
    ok "screen file message: the last screen stays whole" || fail "screen file message: $(sed -n 1,24p <<<"$rows")"
  [ "$(sed -n 25p <<<"$rows")" = "$message" ] && [ "$(sed -n 26p <<<"$rows")" = "$demo_note" ] &&
    [ "$(sed -n 27p <<<"$rows")" = "$end=2" ] &&
    ok "screen file message: on a line of its own below the cursor's last place, exit 2" ||
    fail "screen file message: rows 25-27: $(sed -n 25,27p <<<"$rows")"
  in_default_colours "screen file message" 25 "$message"
else
  fail "the run with its screen file on a full disk did not end"
fi
check_modes "screen file on a full disk"

# --- Standard output not the terminal: the screen on the controlling terminal --
run_in_pane "'$pilk' > out.txt"
if wait_for " Search for: "; then
  ok "drawn on the controlling terminal with standard output redirected"
  sleep 0.3
  tmx send-keys -t t -l "no such phrase"
  tmx send-keys -t t Enter
  if wait_for "$end="; then
    screen | grep -qF " Text not found " && screen | grep -qx "$end=0" &&
      ok "the run ends as in the terminal" || fail "redirected run: $(screen | grep -e "$end=" -e "Text not")"
    [ "$(wc -l <"$work/out.txt")" = 25 ] && grep -qF " Text not found " "$work/out.txt" &&
      ok "the last screen's text lines in the redirected output" || fail "out.txt: $(head -c 300 "$work/out.txt")"
  else
    fail "the redirected run did not end"
  fi
  check_modes "output redirected"
else
  fail "nothing drawn with standard output redirected"
fi

# --- No controlling terminal to draw on: refused, saying how to run headless ---
if run "setsid -w '$pilk' > out.txt"; then
  screen | grep -qF "pilk: standard output is not a terminal, and there is no controlling terminal" &&
    screen | grep -qF "to run headless" && screen | grep -qx "$end=2" &&
    ok "no controlling terminal: refused with a way to run headless" || fail "no controlling terminal: $(screen | head -5)"
fi

# --- A terminal that cannot place the cursor: refused before the screen is taken
if run "TERM=dumb '$pilk'"; then
  screen | grep -qF 'cannot use the terminal "dumb"' && screen | grep -qx "$end=2" &&
    ok "a dumb terminal is refused" || fail "dumb terminal: $(screen | head -3)"
fi

# --- A terminal whose screen switch clears: the last screen stays -------------
if infocmp rxvt >/dev/null 2>&1; then
  if run "TERM=rxvt '$pilk' no such phrase"; then
    screen | grep -qF " Text not found " && ok "last screen stays with TERM=rxvt" || fail "TERM=rxvt cleared the last screen"
  fi
  check_modes "TERM=rxvt"
fi

# --- Too small a terminal: a request to enlarge it, then the screen again -------
if start_pilk; then
  resize_pane 60 20
  wait_for "Please enlarge" && ok "asks for a larger terminal" || fail "no request to enlarge the terminal"
  resize_pane 100 30
  wait_gone "Please enlarge" && wait_for " PILK V3.2 " && ok "redrawn after the resize" ||
    fail "not redrawn after the resize"
  tmx send-keys -t t C-c
  wait_for "$end=" || fail "Ctrl+C after the resize did not end the run"
  check_modes "after resize"
else
  fail "too small a terminal: pilk did not show its search field"
fi

# --- Keys typed while the notice is shown are discarded --------------------------
if start_pilk; then
  resize_pane 60 20
  wait_for "Please enlarge" || fail "no request to enlarge the terminal"
  screen | grep -qF "Keys typed meanwhile are discarded." && ok "the notice says typed keys are discarded" ||
    fail "notice: $(screen | head -4)"
  tmx send-keys -t t -l "zebra"
  tmx send-keys -t t Enter
  wait_keys_read || fail "pilk did not read the keys typed under the notice"
  resize_pane 100 30
  wait_gone "Please enlarge" && wait_for " PILK V3.2 " || fail "not redrawn after the resize"
  case "$(screen | sed -n 9p)" in
    "              ║ "*"║") ! screen | sed -n 9p | grep -qF zebra && ok "keys typed under the notice discarded" ||
      fail "keys under the notice taken: $(screen | sed -n 9p)" ;;
    *) fail "search field row 9: '$(screen | sed -n 9p)'" ;;
  esac
  tmx send-keys -t t -l "no such phrase"
  tmx send-keys -t t Enter
  if wait_for "$end="; then
    screen | grep -qF " Text not found " && screen | grep -qx "$end=0" && ok "the run goes on after the notice" ||
      fail "after the notice: $(screen | grep -e "$end=" -e "Search for")"
  else
    fail "the run after the notice did not end"
  fi
  check_modes "keys under the notice"
else
  fail "keys under the notice: pilk did not show its search field"
fi

# --- An end in too small a terminal: what fits of the last screen stays --------
# Keys typed in a small terminal are discarded, so the phrase is given as words.
if resize_pane 60 20; then
  if run "'$pilk' no such phrase"; then
    screen | grep -qF "Enter a phrase to find in memory" && ! screen | grep -qF "Please enlarge" &&
      ok "the last screen, cut to the terminal, stays after the end" || fail "small end: $(screen | head -8)"
    screen | grep -qx "$end=0" && ok "prompt on a line of its own" || fail "small end: $(screen | grep "$end=")"
  else
    fail "the run in a small terminal did not end"
  fi
  resize_pane 100 30
  check_modes "end in a small terminal"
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
    screen | grep -qF "$end=" && break
    # A save in progress ends by itself; wait for the next question or the end.
    for j in $(seq 100); do
      screen | grep -qF -e "y/n" -e "$end=" && break
      sleep 0.1
    done
    screen | grep -qF "$end=" && break
  done
  if wait_for "$end="; then
    grep -qF "the view from the upstairs window" "$work/PIL.K" 2>/dev/null &&
      ok "accepted text saved in PIL.K" || fail "PIL.K does not hold the phrase"
  else
    fail "the accepted run did not end"
  fi
  check_modes "after a save"
else
  fail "the accepted phrase: pilk did not show its search field"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all terminal checks passed"
