#!/usr/bin/env bash
# The scripts that keep state between calls, against state another user made first where a
# guessable name would put it. Run as root, as CI runs them:
#   - scripts/jack and scripts/pipewire start and stop their servers (stand-ins here) while
#     another user's folders and files wait in /tmp under the names they used to take, with
#     symbolic links to a file of root's and pid files naming processes of root's: the file keeps
#     its text, the processes keep running, the planted things stay as they were.
#   - a pid file is believed only for the process that started at the time it records;
#   - for a user without a runtime folder, a folder of someone else's where its own would be is
#     refused, not used;
#   - the private test bus of scripts/services/avahi-netns admits root and no other user.
# Skipped (77) when not run as root, which planting as another user needs.
set -euo pipefail
source_root=$(cd "$(dirname "$0")/../.." && pwd)

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: needs root, to plant files as another user"
    exit 77
fi

# Under /tmp itself, not TMPDIR: scripts/test gives the run a TMPDIR only root can enter, and
# the planting user must reach this folder.
work=$(mktemp -d /tmp/velmora-hostile.XXXXXXXX)
chmod 755 "$work"
name="velmora-hostile-$$-$RANDOM"
netns="vh-$$-$RANDOM"
victims=()
cleanup() {
    local pid
    for pid in "${victims[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    "$work/scripts/services/avahi-netns" --name "$netns" stop >/dev/null 2>&1 || true
    rm -rf -- "$work" "/tmp/velmora-jackd-0-$name.pid" "/tmp/velmora-jackd-0-$name.log" \
        "/tmp/velmora-pipewire-0-$name"
}
trap cleanup EXIT

# The scripts as another user can read and run them.
cp -r "$source_root/scripts" "$work/scripts"
chmod -R a+rX "$work/scripts"

status=0
fail() {
    echo "FAILED: $*"
    status=1
}

as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

# Stand-ins for the servers: each runs under its program's name until SIGTERM, and says it is up
# by a file in STUB_STATE, which the stand-in of jack_lsp looks at.
stubs="$work/stubs"
mkdir -p "$stubs"
loop='trap "rm -f \"$STUB_STATE/$(basename "$0")-up\"; exit 0" TERM
touch "$STUB_STATE/$(basename "$0")-up"
while :; do sleep 0.05; done'
for program in jackd wireplumber; do
    printf '#!/bin/bash\n%s\n' "$loop" >"$stubs/$program"
done
# dbus-daemon and pipewire make their sockets first, which the script waits for.
socket='perl -MIO::Socket::UNIX -e "IO::Socket::UNIX->new(Local => \$ARGV[0], Listen => 1) or die" '
printf '#!/bin/bash\nfor a; do case $a in --address=unix:path=*) bus=${a#*path=} ;; esac; done\n%s"$bus"\n%s\n' \
    "$socket" "$loop" >"$stubs/dbus-daemon"
printf '#!/bin/bash\n%s"$PIPEWIRE_RUNTIME_DIR/$PIPEWIRE_CORE"\n%s\n' "$socket" "$loop" \
    >"$stubs/pipewire"
printf '#!/bin/sh\n[ -e "$STUB_STATE/jackd-up" ] || [ -e "$STUB_STATE/pipewire-up" ]\n' \
    >"$stubs/jack_lsp"
printf '#!/bin/sh\nexec "$@"\n' >"$stubs/pw-jack"
printf '#!/bin/sh\nexit 0\n' >"$stubs/pw-metadata"
chmod 755 "$stubs"/*
export STUB_STATE="$work/state"
mkdir -p "$STUB_STATE"

# Root's things an attacker would aim at: a file, and processes that run under the programs'
# names (so a check of the name alone takes them for the servers).
victim_file="$work/root-file"
echo "root's own" >"$victim_file"
chmod 600 "$victim_file"
mkdir -p "$work/victim-bin" "$work/victim-state"
for program in jackd wireplumber; do
    cp "$stubs/$program" "$work/victim-bin/$program"
    STUB_STATE="$work/victim-state" "$work/victim-bin/$program" &
    victims+=($!)
done
victim_jackd=${victims[0]}
victim_wireplumber=${victims[1]}

# What another user plants where the scripts used to keep their state (XDG_RUNTIME_DIR unset).
as_nobody ln -s "$victim_file" "/tmp/velmora-jackd-0-$name.log"
as_nobody sh -c "echo $victim_jackd >/tmp/velmora-jackd-0-$name.pid"
planted="/tmp/velmora-pipewire-0-$name"
as_nobody mkdir -m 777 "$planted"
for log in dbus-daemon pipewire wireplumber; do
    as_nobody ln -s "$victim_file" "$planted/$log.log"
done
as_nobody sh -c "echo $victim_wireplumber >$planted/wireplumber.pid"
planted_before=$(ls -la "$planted" | awk '{print $1, $3, $NF}')

run_script() {
    env -u XDG_RUNTIME_DIR -u PIPEWIRE_RUNTIME_DIR -u TMPDIR JACK_DEFAULT_SERVER="$name" \
        PATH="$stubs:$PATH" timeout 60 "$work/scripts/$@"
}

for script in jack pipewire; do
    if ! output=$(run_script "$script" start 2>&1); then
        fail "scripts/$script start: $output"
    fi
    run_script "$script" stop >/dev/null 2>&1 || fail "scripts/$script stop"
done
for program in jackd pipewire dbus-daemon wireplumber; do
    [ -e "$STUB_STATE/$program-up" ] && fail "the script's own $program still runs after stop"
done
[ "$(cat "$victim_file")" = "root's own" ] || fail "root's file was written: $(cat "$victim_file")"
kill -0 "$victim_jackd" 2>/dev/null || fail "a process of root's named jackd was killed"
kill -0 "$victim_wireplumber" 2>/dev/null || fail "a process of root's named wireplumber was killed"
[ "$(stat -c %U "$planted")" = nobody ] || fail "the planted folder was taken over"
[ "$(ls -la "$planted" 2>/dev/null | awk '{print $1, $3, $NF}')" = "$planted_before" ] ||
    fail "the planted folder was changed: $(ls -la "$planted" 2>&1)"

# A pid file names a process only together with its start time.
(
    # shellcheck source=scripts/lib/state.sh
    . "$work/scripts/lib/state.sh"
    mine="$work/mine.pid"
    pid_file_write "$mine" "$victim_jackd"
    [ "$(pid_file_read "$mine" jackd)" = "$victim_jackd" ] || fail "its own pid file was not read"
    [ -z "$(pid_file_read "$mine" wireplumber || true)" ] || fail "another program's name passed"
    read -r pid start <"$mine"
    echo "$pid $((start + 1))" >"$mine"
    [ -z "$(pid_file_read "$mine" jackd || true)" ] || fail "a later start time passed"
    echo "$pid" >"$mine"
    [ -z "$(pid_file_read "$mine" jackd || true)" ] || fail "a pid without its start time passed"
    exit "$status"
) || status=1

# A user with no runtime folder, where someone else made the folder its state would go in.
shared="$work/tmp"
mkdir -m 1777 "$shared"
mkdir -m 755 "$shared/velmora-65534"
ln -s "$victim_file" "$shared/velmora-65534/jackd-$name.log"
if output=$(as_nobody env -u XDG_RUNTIME_DIR TMPDIR="$shared" JACK_DEFAULT_SERVER="$name" \
    STUB_STATE="$STUB_STATE" PATH="$stubs:$PATH" timeout 60 "$work/scripts/jack" start 2>&1); then
    fail "scripts/jack used a folder of another user's: $output"
elif [[ "$output" != *refusing* ]]; then
    fail "scripts/jack failed without saying why it refuses: $output"
fi
[ -e "$STUB_STATE/jackd-up" ] && fail "scripts/jack started a server from a foreign folder"

# The private test bus admits root alone.
if ! ip netns list >/dev/null 2>&1 || ! command -v avahi-daemon >/dev/null; then
    if [ "${CI:-}" = true ]; then
        fail "no network namespaces or no avahi-daemon here"
    else
        echo "skipping the test bus: no network namespaces or no avahi-daemon here"
    fi
elif ! output=$("$work/scripts/services/avahi-netns" --name "$netns" start 2>&1); then
    fail "avahi-netns start: $output"
else
    bus="DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/velmora-netns/$netns/system_bus_socket"
    ask=(dbus-send --system --print-reply --reply-timeout=2000 --dest=org.freedesktop.DBus /
        org.freedesktop.DBus.GetId)
    ip netns exec "$netns" env "$bus" "${ask[@]}" >/dev/null 2>&1 ||
        fail "root cannot use the test bus"
    if ip netns exec "$netns" env "$bus" setpriv --reuid=65534 --regid=65534 --clear-groups \
        "${ask[@]}" >/dev/null 2>&1; then
        fail "another user can use the test bus"
    fi
    "$work/scripts/services/avahi-netns" --name "$netns" stop >/dev/null 2>&1 ||
        fail "avahi-netns stop"
fi

exit "$status"
