#!/usr/bin/env bash
# Every script answers --help and -h at once: exit status 0, its usage text, and nothing run
# besides. The programs a script could reach for (apt-get, cmake, jackd, ip, ...) are replaced
# by stand-ins that only write down that they were called.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
calls="$stubs/calls"
for tool in apt-get sudo dpkg-query debconf-set-selections localedef cmake ctest ninja jackd \
    jack_lsp ip dbus-daemon dbus-send avahi-daemon avahi-browse setsid valgrind pipewire \
    wireplumber pw-jack pw-metadata mktemp cpack lintian desktop-file-validate dpkg-deb; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$tool" "$calls" >"$stubs/$tool"
    chmod +x "$stubs/$tool"
done

status=0
for script in install-deps run test jack pipewire tablet bench fuzz package ci-package \
    services/avahi-netns; do
    for flag in --help -h; do
        if ! output=$(cd /tmp && PATH="$stubs:$PATH" timeout 10 "$root/scripts/$script" "$flag" 2>&1); then
            echo "scripts/$script $flag failed:"
            echo "$output"
            status=1
        elif [ "$(printf '%s\n' "$output" | wc -l)" -lt 2 ]; then
            echo "scripts/$script $flag printed no usage: $output"
            status=1
        fi
    done
done

if [ -s "$calls" ]; then
    echo "--help ran programs:"
    cat "$calls"
    status=1
fi
exit "$status"
