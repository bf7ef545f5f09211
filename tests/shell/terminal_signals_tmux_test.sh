#!/usr/bin/env bash
# Signals and job control in a real terminal: pilk runs in a tmux pane with
# the demo machine; signals ignored when it starts stay ignored, and the
# terminal is left as pilk found it after every end.
#   $1: the pilk binary.
set -uo pipefail

pilk=${1:?usage: terminal_signals_tmux_test.sh PILK}
source "$(dirname "$0")/tmux_pane.sh"
# An interactive shell with job control in the pane; every command sent to
# it ends by printing "$end=<its exit code>" (see run_in_pane).
start_pane 100 30 -i
# The pilk this test started: a child of the pane's shell.
pilk_pid() {
  pgrep -P "$(tmx display -p -t t "#{pane_pid}")" -x "$(basename "$pilk")" | head -1
}
# Starts pilk with the signal ignored (as nohup or trap '' do) and waits for
# the search field.
start_ignoring() {
  run_in_pane "(trap '' $1; exec '$pilk')"
  wait_for " Search for: "
}

# --- SIGINT ignored: the signal does not end the run; a typed Ctrl+C breaks --
if start_ignoring INT; then
  pid=$(pilk_pid)
  if [ -n "$pid" ]; then
    kill -INT "$pid"
    sleep 0.3
    tmx send-keys -t t -l "abc"
    if wait_for "║ abc"; then
      ok "SIGINT ignored: the run goes on"
      tmx send-keys -t t C-c
      if wait_for "$end="; then
        screen | grep -qx "$end=255" && screen | grep -qF "║ abc^C" && ok "a typed Ctrl+C is the break key" ||
          fail "Ctrl+C: $(screen | grep -F "$end=")"
      else
        fail "a typed Ctrl+C did not end the run"
        tmx send-keys -t t -l "no such phrase"; tmx send-keys -t t Enter; wait_for "$end="
      fi
    else
      fail "SIGINT ended the run though it was ignored: $(screen | grep -F "$end=")"
    fi
    check_modes "SIGINT ignored"
  else
    fail "no pilk process found in the pane"
  fi
else
  fail "pilk did not show its search field"
fi

# --- SIGHUP ignored (nohup): the signal does not end the run -------------------
if start_ignoring HUP; then
  pid=$(pilk_pid)
  if [ -n "$pid" ]; then
    kill -HUP "$pid"
    sleep 0.3
    tmx send-keys -t t -l "no such phrase"
    tmx send-keys -t t Enter
    if wait_for "$end="; then
      screen | grep -qx "$end=0" && screen | grep -qF " Text not found " && ok "SIGHUP ignored: the run ends as usual" ||
        fail "SIGHUP ended the run though it was ignored: $(screen | grep -F "$end=")"
    else
      fail "the run with SIGHUP ignored did not end"
    fi
    check_modes "SIGHUP ignored"
  else
    fail "no pilk process found in the pane"
  fi
else
  fail "SIGHUP ignored: pilk did not show its search field"
fi

# --- Suspended (SIGTSTP) and continued with fg, twice: the terminal is given
# back while pilk is stopped, pilk draws again in the normal screen, and the
# end leaves the terminal as pilk found it ----------------------------------
run_in_pane "'$pilk'"
if wait_for " Search for: "; then
  pid=$(pilk_pid)
  tmx send-keys -t t -l "zebra"
  wait_for "║ zebra" || fail "the typed phrase is not shown"
  for round in 1 2; do
    [ -n "$pid" ] || { fail "no pilk process found in the pane"; break; }
    kill -TSTP "$pid"
    if ! wait_for "Stopped"; then
      fail "suspension $round: pilk did not stop"
      break
    fi
    check_modes "suspended ($round)"
    run_in_pane "fg"
    wait_for "║ zebra" && ok "continued ($round): drawn again" || fail "continued ($round): not drawn again"
    [ "$(tmx display -p -t t '#{alternate_on}')" = 0 ] && ok "continued ($round): in the normal screen" ||
      fail "continued ($round): in the alternate screen"
  done
  tmx send-keys -t t -l " crossing"
  tmx send-keys -t t Enter
  if wait_for "$end="; then
    screen | grep -qx "$end=0" && screen | grep -qF " Text not found " && ok "the run after the suspensions ends as usual" ||
      fail "end after the suspensions: $(screen | grep -F "$end=")"
  else
    fail "the run after the suspensions did not end"
  fi
  check_modes "end after suspend and resume"
else
  fail "pilk did not show its search field"
fi

# --- The machine's image cut short under the run (SIGBUS as it is read): a host
# error that names the file, below the last screen, the terminal restored --
if start_on_shrinking_image; then
  for i in 1 2 3 4; do tmx send-keys -t t n; sleep 0.2; done
  if wait_for "$end="; then
    # The last screen stays; the message and the prompt come below its cursor.
    screen | grep -q "^$end=2\b" && ok "an image cut short ends with 2" || fail "cut image: $(screen | grep -F "$end=")"
    screen | grep -q "^pilk: xms.img: the image shrank while it was read" && ok "the message names the image" ||
      fail "no message naming the image: $(screen | grep -F pilk:)"
  else
    fail "the run on an image cut short did not end"
  fi
  check_modes "image cut short"
else
  fail "pilk did not ask about the hit in the image"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all signal checks passed"
