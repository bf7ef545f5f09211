#!/usr/bin/env bash
# The listing of hits in a real terminal: with standard output a terminal
# it prints one line of text per hit and takes no screen; piped, it prints
# JSON lines.
#   $1: the pilk binary.
set -uo pipefail

pilk=${1:?usage: list_hits_tmux_test.sh PILK}
source "$(dirname "$0")/tmux_pane.sh"
start_pane 200 30

if run "'$pilk' --list-hits gooseberry bushes"; then
  pane=$(screen)
  grep -q "^$end=0$" <<<"$pane" && ok "exit status 0 on a terminal" || fail "exit status: $pane"
  grep -q "^low 0000FD5C 0010:FC5C  scores " <<<"$pane" && ok "the history's line" || fail "no history line: $pane"
  grep -q "^low 0006230E 53C6:E6AE  scores .* y saves 1902 bytes from 0006200B 53C6:E3AB  |gooseberry bushes" \
    <<<"$pane" && ok "the letter's line" || fail "no letter line: $pane"
  grep -q "PILK V3.2\|Search for" <<<"$pane" && fail "the listing drew its screen: $pane" || ok "no screen drawn"
else
  fail "the listing did not end"
fi

if run "'$pilk' --list-hits gooseberry bushes | cut -c1-11"; then
  grep -q '^{"region":"' <<<"$(screen)" && ok "JSON through a pipe" || fail "no JSON through a pipe: $(screen)"
else
  fail "the piped listing did not end"
fi

if run "'$pilk' --list-hits nothing like it"; then
  grep -q "^$end=1$" <<<"$(screen)" && ok "exit status 1 without a hit" || fail "exit status: $(screen)"
else
  fail "the empty listing did not end"
fi

[ "$failures" = 0 ] || exit 1
echo "list hits in a terminal: all checks passed"
