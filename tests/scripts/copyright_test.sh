#!/usr/bin/env bash
# The package's copyright file (Debian's machine-readable format) says what LICENSE says: the
# same copyright line, and the licence's text word for word, as Debian writes it (each line
# indented by one space, an empty line as " .").
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
license="$root/LICENSE"
copyright="$root/packaging/copyright"

status=0
fail() {
    echo "$*"
    status=1
}

head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "packaging/copyright: not in Debian's machine-readable format"
[ "$(head -1 "$license")" = "MIT License" ] || fail "LICENSE: not the MIT licence"

# The "Files: *" paragraph names the copyright line of LICENSE and the licence by its Debian
# name (Expat is the MIT licence of LICENSE).
statement=$(grep -m1 '^Copyright ' "$license")
files=$(awk '/^Files: \*$/{on=1} on&&/^$/{exit} on' "$copyright")
grep -qxF "Copyright: $statement" <<<"$files" || fail "packaging/copyright: no \"Copyright: $statement\""
grep -qx 'License: Expat' <<<"$files" || fail "packaging/copyright: the files are not under Expat"

# The stand-alone "License: Expat" paragraph holds LICENSE's text after its copyright line.
expected=$(awk -v s="$statement" 'found{print} $0==s{found=1}' "$license" | sed '/./,$!d')
actual=$(awk '/^License: Expat$/{n++; if(n==2){on=1; next}} on&&/^[^ ]/{exit} on' "$copyright" |
    sed 's/^ //; s/^\.$//')
[ -n "$actual" ] || fail "packaging/copyright: no paragraph with the text of Expat"
if [ "$actual" != "$expected" ]; then
    fail "packaging/copyright: the licence text differs from LICENSE:"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
fi
exit "$status"
