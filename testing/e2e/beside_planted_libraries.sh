#!/bin/sh
# Runs the Windows tool as a customer who downloaded it would: a copy of it in a download folder
# that also holds a file named like each system library it loads or imports outside Windows' known
# DLLs, each a stand-in that records any load of it (src/base/os/testdata/planted_library.c), and
# run in a working folder that holds them too. The tool's input, output and status are its own;
# but each stand-in that was loaded is named on standard error, and the status is then 99.
#   beside_planted_libraries.sh <wine env> <wine> <tool.exe> <stand-in.dll> "<names>" [tool arguments...]
# (<names> without ".dll", separated by spaces.) The wine environment loads these from the file
# its search finds first, as Windows does (cmake/windows_tests.cmake).
set -eu
env=$1 wine=$2 tool=$3 standin=$4 names=$5
shift 5
root=$(mktemp -d "${TMPDIR:-/tmp}/planted-XXXXXX")
trap 'rm -rf "$root"' EXIT
trap 'exit 143' TERM INT
downloads="$root/Téléchargements"
working="$root/Arbeitsordner-ü"
mkdir "$downloads" "$working"
cp "$tool" "$downloads/ferrovault-attest.exe"
for name in $names; do
  cp "$standin" "$downloads/$name.dll"
  cp "$standin" "$working/$name.dll"
done
status=0
(cd "$working" && "$env" "$wine" "$downloads/ferrovault-attest.exe" "$@") || status=$?
for marker in "$downloads"/*.loaded "$working"/*.loaded; do
  [ -e "$marker" ] || continue
  echo "planted library loaded: ${marker%.loaded}" >&2
  status=99
done
exit $status
