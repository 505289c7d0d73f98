#!/usr/bin/env bash
# Writes <log>.pcrs beside this script for every log in eventlogs/: the
# "pcrs:" section that tpm2_eventlog (tpm2-tools) prints after replaying the log. The tests
# compare the replay with these files, and with tpm2_eventlog itself where it is installed.
#   generate_pcrs.sh [fixture-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
logs=${1:-$here/eventlogs}
for log in "$logs"/*.bin; do
  name=$(basename "$log" .bin)
  tpm2_eventlog "$log" 2>/dev/null | sed -n '/^pcrs:/,$p' > "$here/$name.pcrs"
done
