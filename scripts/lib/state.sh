# Sourced by the scripts that keep state between calls (pid files, logs, sockets): where that
# state may live, and pid files that name a process only while it is the same process.
#
# Nothing here trusts a name another user could have taken first: the folder is the session's
# XDG_RUNTIME_DIR, or one this user made itself (root's under /run, where only root writes), and a
# folder found already there is used only when it is a real folder of this user that nobody else
# may write to.

# Whether $1 is a folder (not a symbolic link) of this user that no one else may write to.
state_folder_is_private() {
    local mode
    [ -d "$1" ] && [ ! -L "$1" ] || return 1
    [ "$(stat -c %u -- "$1")" = "$(id -u)" ] || return 1
    mode=$(stat -c %a -- "$1")
    [ $((8#$mode & 8#022)) -eq 0 ]
}

# Makes folder $1 for this user alone (mode 700) unless it is there already; fails, saying why,
# when what is there is not a private folder of this user's.
state_folder_make() {
    mkdir -m 700 -- "$1" 2>/dev/null || true
    if ! state_folder_is_private "$1"; then
        echo "$1 is not a private folder of user $(id -un) (owner, mode or a symbolic link):" \
            "refusing to use it; remove it or set XDG_RUNTIME_DIR" >&2
        return 1
    fi
}

# Prints this user's state folder, making it when needed.
state_folder() {
    local folder
    if [ -n "${XDG_RUNTIME_DIR:-}" ] && state_folder_is_private "$XDG_RUNTIME_DIR"; then
        folder="$XDG_RUNTIME_DIR/velmora"
    elif [ "$(id -u)" -eq 0 ]; then
        folder=/run/velmora
    else
        folder="${TMPDIR:-/tmp}/velmora-$(id -u)"
    fi
    state_folder_make "$folder" || return 1
    echo "$folder"
}

# The start time of process $1 (clock ticks since boot), which a reused process id does not keep.
process_start_time() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    # The command name in parentheses may hold spaces; the fields after it are plain.
    stat="${stat##*) }"
    # shellcheck disable=SC2086
    set -- $stat
    echo "${20}"
}

# Writes pid file $1 for process $2: its id and its start time.
pid_file_write() {
    local start
    start=$(process_start_time "$2") || return 1
    echo "$2 $start" >"$1"
}

# Prints the process id in pid file $1 if that process still runs program $2 and started when
# the file says: never a process that merely got the same id, nor one a foreign file names.
pid_file_read() {
    local pid start
    [ -f "$1" ] && [ ! -L "$1" ] || return 1
    read -r pid start <"$1" || return 1
    [[ "$pid" =~ ^[0-9]+$ && "$start" =~ ^[0-9]+$ ]] || return 1
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$2" ] || return 1
    [ "$(process_start_time "$pid")" = "$start" ] || return 1
    echo "$pid"
}
