#!/usr/bin/env bash
# The sanitizer reports of a test run, which every instrumented program of the run writes into
# one folder (log_path in the test presets):
#
#   reports.sh clear FOLDER   empty the folder, at the start of a run
#   reports.sh check FOLDER   fail, naming each report and showing its start, if any was written
#   reports.sh --help         this text
set -euo pipefail

usage() { sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; }

case "${1:-}" in
    -h | --help)
        usage
        exit 0
        ;;
    clear | check) ;;
    *)
        usage >&2
        exit 2
        ;;
esac
folder="${2:?reports.sh: which folder?}"
mkdir -p -- "$folder"

if [ "$1" = clear ]; then
    find "$folder" -mindepth 1 -delete
    exit 0
fi

# Empty files are left by programs that opened their log and wrote nothing.
mapfile -t reports < <(find "$folder" -type f -size +0 | sort)
if [ ${#reports[@]} -eq 0 ]; then
    echo "no sanitizer reports in $folder"
    exit 0
fi
echo "${#reports[@]} sanitizer report(s) in $folder:"
for report in "${reports[@]}"; do
    echo "=== $report"
    head -n 60 -- "$report"
done
exit 1
