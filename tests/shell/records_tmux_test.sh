#!/usr/bin/env bash
# PIL.K read back in a real terminal: a record whose text holds the control
# sequences that set the terminal's title (OSC 0) and its clipboard (OSC 52),
# and a file whose name holds a title's sequence. Neither the text nor the
# name may set them: in the bytes as saved (--encoding cp437) both show as
# \xNN, and the rest of the text as it is; in UTF-8 the control bytes are
# gone and code page 437 letters show as the PC showed them.
#   $1: the pilk binary.
set -uo pipefail

pilk=${1:?usage: records_tmux_test.sh PILK}
source "$(dirname "$0")/tmux_pane.sh"
start_pane 160 30
# Programs in the pane may set the clipboard, so that a sequence that gets
# through shows.
tmx set-option -g set-clipboard on >/dev/null

header=$'\n\r\n\r   *** PILK V3.2 (RAM address: 0010:8EFB h)  ***   \n\r\n\r'
printf '%s' "${header}Dear Ann,"$'\e]0;PWNED\a'" the roses"$'\e]52;c;cHduZWQ=\a'$'\r\n'"caf"$'\xc3\xa9'$'\r\n' \
  "Gr"$'\x81\xe1'"e aus K"$'\x94'"ln"$'\r\n' >"$work/evil.K"
cp "$work/evil.K" "$work/"$'\e]0;NAMED\a.K'
title=$(tmx display-message -p -t t '#{pane_title}')
# title_kept WHO, clipboard_kept WHO: what ran in the pane (WHO, as the
# report names it) left the terminal's title, or its clipboard, as it was.
title_kept() {
  local now
  now=$(tmx display-message -p -t t '#{pane_title}')
  [ "$now" = "$title" ] && ok "$1 left the title unchanged" || fail "$1 set the title: $now"
}
clipboard_kept() {
  [ -z "$(tmx list-buffers)" ] && ok "$1 left the clipboard unchanged" || fail "$1 set the clipboard: $(tmx list-buffers)"
}

if run "'$pilk' --records evil.K --record-text 1 --encoding cp437"; then
  pane=$(screen)
  grep -q "^$end=0$" <<<"$pane" && ok "the text ends 0 on a terminal" || fail "exit status: $pane"
  grep -qF 'Dear Ann,\x1B]0;PWNED\x07 the roses\x1B]52;c;cHduZWQ=\x07' <<<"$pane" &&
    ok "the sequences show as \\xNN" || fail "no escaped sequences: $pane"
  grep -q "^café$" <<<"$pane" && ok "UTF-8 shows as it is" || fail "no café line: $pane"
  title_kept "the text"
  clipboard_kept "the text"
else
  fail "the text did not end"
fi

if run "'$pilk' --records evil.K --record-text 1"; then
  pane=$(screen)
  grep -q "^$end=0$" <<<"$pane" && ok "the UTF-8 text ends 0 on a terminal" || fail "exit status: $pane"
  grep -qF 'Dear Ann,]0;PWNED the roses]52;c;cHduZWQ=' <<<"$pane" && ok "the control bytes are gone" ||
    fail "control bytes: $pane"
  grep -q "^Grüße aus Köln$" <<<"$pane" && ok "code page 437 letters show as UTF-8" || fail "no Grüße line: $pane"
  title_kept "the UTF-8 text"
  clipboard_kept "the UTF-8 text"
else
  fail "the UTF-8 text did not end"
fi

if run "'$pilk' --records \$'\\e]0;NAMED\\a.K'"; then
  pane=$(screen)
  grep -q "^$end=0$" <<<"$pane" && ok "the listing ends 0" || fail "exit status: $pane"
  grep -qF '\x1B]0;NAMED\x07.K: 1 record in ' <<<"$pane" && ok "the name shows as \\xNN" ||
    fail "no escaped name: $pane"
  title_kept "the name"
else
  fail "the listing did not end"
fi

[ "$failures" = 0 ] || exit 1
echo "records in a terminal: all checks passed"
