#!/usr/bin/env bash
# scripts/install-deps against stand-ins for dpkg-query, apt-get, debconf-set-selections and
# locale: which packages it installs for each set, and how it answers jackd2's realtime question.
set -euo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/install-deps"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# dpkg-query -W -f=FORMAT PACKAGE...: a package counts as installed when it is listed in
# $work/installed; one line for each package it knows, as dpkg-query prints.
cat >"$work/bin/dpkg-query" <<STUB
#!/bin/sh
shift 2
for package; do
    if grep -qx "\$package" "$work/installed"; then
        echo "\$package install ok installed"
    else
        echo "\$package unknown ok not-installed"
    fi
done
exit 0
STUB
cat >"$work/bin/apt-get" <<STUB
#!/bin/sh
echo "\$*" >>"$work/apt-get"
STUB
cat >"$work/bin/debconf-set-selections" <<STUB
#!/bin/sh
cat >>"$work/debconf"
STUB
printf '#!/bin/sh\necho de_DE.utf8\n' >"$work/bin/locale"
printf '#!/bin/sh\n"$@"\n' >"$work/bin/sudo"
chmod +x "$work"/bin/*

failures=0
# run NAME INSTALLED ARGS... : runs install-deps with only INSTALLED (space-separated) present.
run() {
    local name="$1" installed="$2"
    shift 2
    rm -f "$work/apt-get" "$work/debconf"
    printf '%s\n' $installed >"$work/installed"
    if ! PATH="$work/bin:$PATH" "$script" "$@" >"$work/output" 2>&1; then
        echo "$name: install-deps failed:"
        cat "$work/output"
        failures=$((failures + 1))
    fi
}
expect() {
    local name="$1" what="$2" file="$3" pattern="$4"
    if ! grep -q -- "$pattern" "$work/$file" 2>/dev/null; then
        echo "$name: expected $what ($pattern in $file)"
        failures=$((failures + 1))
    fi
}
refuse() {
    local name="$1" what="$2" file="$3" pattern="$4"
    if grep -q -- "$pattern" "$work/$file" 2>/dev/null; then
        echo "$name: did not expect $what ($pattern in $file)"
        failures=$((failures + 1))
    fi
}

run "fresh machine" ""
expect "fresh machine" "jackd2 installed" apt-get " jackd2"
expect "fresh machine" "the development set" apt-get " libgtest-dev"
expect "fresh machine" "realtime answered yes" debconf "jackd2 jackd/tweak_rt_limits boolean true"

VELMORA_JACK_REALTIME=no run "realtime refused" ""
expect "realtime refused" "realtime answered no" debconf "jackd/tweak_rt_limits boolean false"

run "run set" "" --run
expect "run set" "the agent's libraries" apt-get " libjack-jackd2-dev"
expect "run set" "PipeWire's JACK library, for a desktop on PipeWire" apt-get " pipewire-jack"
for tool in clang clang-format valgrind libgtest-dev libgmock-dev libbenchmark-dev locales; do
    refuse "run set" "a development package" apt-get " $tool\( \|$\)"
done

run "JACK already there" "jackd2"
[ ! -e "$work/debconf" ] || {
    echo "JACK already there: the realtime answer was changed"
    failures=$((failures + 1))
}

everything=$(PATH="$work/bin:$PATH" "$script" --list)
run "nothing missing" "$everything"
[ ! -e "$work/apt-get" ] || {
    echo "nothing missing: apt-get ran: $(cat "$work/apt-get")"
    failures=$((failures + 1))
}

exit $((failures > 0))
