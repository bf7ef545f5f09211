#!/usr/bin/env bash
# A recovery file of gigabytes (a letter saved with the cleared memory behind
# it, then one more record) read back under a limit of address space far
# below its length: --records lists it and --record-text writes each text,
# the same text as the letter's own small PIL.K gives, never running out of
# memory. The file is sparse, so that it takes no room on disk. And a
# record of hundreds of MB that holds no text between two texts.
#   $1: the pilk binary, in its build folder.
set -uo pipefail

pilk=${1:?usage: records_memory_test.sh PILK}
build=$(cd "$(dirname "$pilk")" && pwd)
command -v prlimit >/dev/null && command -v truncate >/dev/null || { echo "no prlimit or truncate"; exit 77; }
# AddressSanitizer reserves terabytes of address space at start: no limit
# of it can be set (the reader's bounded buffer is tested in process).
if grep -q '^PILK_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "skipped: a sanitizer build cannot run under an address space limit"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

limit=$((256 << 20))  # 256 MB of address space
gap=$((6 << 30))      # the big file's second record starts at 6 GB
limited() { prlimit --as=$limit -- "$pilk" "$@"; }

# The letter's record, and the notes' record from EMS, in a small PIL.K.
"$pilk" --keys ny gooseberry bushes </dev/null >/dev/null 2>&1 || fail "the letter was not saved"
mv PIL.K letter.K
"$pilk" --keys nny the old mill </dev/null >/dev/null 2>&1 || fail "the notes were not saved"
mv PIL.K notes.K
letter_text=$("$pilk" --records letter.K --record-text 1 | od -An -tx1)
notes_text=$("$pilk" --records notes.K --record-text 1 | od -An -tx1)
[ -n "$letter_text" ] && [ -n "$notes_text" ] || fail "no texts in the small files"

# The big file: the letter's record, zeros up to 6 GB, the notes' record.
cp letter.K big.K
truncate -s $gap big.K
cat notes.K >>big.K
length=$(stat -c %s big.K)

limited --records big.K >listing.txt 2>err.txt
code=$?
[ "$code" = 0 ] && ok "--records ends 0 under the limit" || fail "--records: exit $code: $(cat err.txt)"
[ "$(head -1 listing.txt)" = "big.K: 2 records in $length bytes" ] && ok "the head counts every byte" ||
  fail "head: $(head -1 listing.txt)"
line=$(sed -n 4p listing.txt)
read -r number header region _ <<<"$line"
[ "$number $header $region" = "2 $gap ems" ] && ok "the second record is found past 6 GB" || fail "line: $line"
text_length=$(sed -n 3p listing.txt | awk '{print $7}')
[ "$text_length" = $((gap - 59)) ] && ok "the letter's text runs up to it" || fail "text length $text_length"

limited --records big.K --record-text 1 >text1.txt 2>err.txt
code=$?
[ "$code" = 0 ] && ok "--record-text 1 ends 0 under the limit" || fail "--record-text 1: exit $code: $(cat err.txt)"
[ "$(od -An -tx1 <text1.txt)" = "$letter_text" ] && ok "the letter's text, its 6 GB of zeros dropped" ||
  fail "text 1: $(head -c 200 text1.txt)"
limited --records big.K --record-text 2 --output text2.txt 2>err.txt
code=$?
[ "$code" = 0 ] && ok "--record-text 2 ends 0 under the limit" || fail "--record-text 2: exit $code: $(cat err.txt)"
[ "$(od -An -tx1 <text2.txt)" = "$notes_text" ] && ok "the notes' text" || fail "text 2: $(head -c 200 text2.txt)"
limited --records big.K --record-text 3 >/dev/null 2>err.txt
[ "$(cat err.txt)" = "pilk: big.K: has no record 3 (it holds 2 records)" ] && ok "a record past the end is named" ||
  fail "record 3: $(cat err.txt)"

# A record of 200 MB of bytes that are no text (box glyphs, no byte repeated)
# between two texts: the UTF-8 form holds a bounded part of what lies between
# texts, leaves out the rest as a line break and says so.
header=$'\n\r\n\r   *** PILK V3.2 (RAM address: 0010:8EFB h)  ***   \n\r\n\r'
{
  printf '%s' "${header}Dear Ann, the first text."
  yes $'\xce\xb0' | tr -d '\n' | head -c $((200 << 20))
  printf '%s' "The second text, at the end."
} >glyphs.K
limited --records glyphs.K --record-text 1 >glyphs.txt 2>err.txt
code=$?
[ "$code" = 0 ] && ok "--record-text of 200 MB of glyphs ends 0 under the limit" ||
  fail "glyphs: exit $code: $(cat err.txt)"
[ "$(cat glyphs.txt)" = $'Dear Ann, the first text.\nThe second text, at the end.' ] &&
  ok "the glyphs between the texts are left out" || fail "glyphs: $(head -c 200 glyphs.txt)"
grep -qF "pilk: glyphs.K: record 1: 1 stretch of more than 64 KB between its texts held no text and was left out" err.txt &&
  ok "what was left out is told" || fail "glyphs: no note: $(cat err.txt)"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all records memory checks passed"
