#!/usr/bin/env bash
# The README's velkor-cli session, run by the Linux program and by
# velkor-cli.exe under wine against the same fake ESOUI site and registry
# (velkor-fake-services of a Linux build), each in a home of its own: the
# outputs must be the same once each run's own folder names are replaced by
# <ADDONS> and <SV>.
#
#   tests/windows/cli_example.sh LINUX_CLI FAKE_SERVICES WINDOWS_CLI WINE64
#
# WINEPREFIX and the other wine settings come from the caller
# (scripts/test-windows). Prints the differences and fails when there are any.
set -euo pipefail
LINUX_CLI=$1 FAKES=$2 WINDOWS_CLI=$3 WINE64=$4
work=$(mktemp -d)
trap 'exec 3>&- 2>/dev/null || true; kill "$fakes_pid" 2>/dev/null || true; rm -rf "$work"' EXIT

# The small built-in catalogue (never the shared fixtures), the same on every run.
coproc FAKE { VELKOR_FIXTURES_DIR=/nonexistent "$FAKES"; }
fakes_pid=$FAKE_PID
exec 3>&"${FAKE[1]}"
while IFS= read -r line <&"${FAKE[0]}"; do
  [ "$line" = READY ] && break
  case $line in *=*) export "${line?}" ;; esac
done

session() {  # runner addons-folder savedvariables-folder
  local run=$1 addons=$2 sv=$3
  $run context add Live "$addons" "$sv"
  $run search "map pins"
  $run install 2060
  $run install 57
  $run list
  $run disable HarvestMap
  $run backup create before-patch
  $run backup restore before-patch.zip
  $run list
}

# Linux: a home of its own.
lhome=$work/linux
mkdir -p "$lhome/live/AddOns" "$lhome/live/SavedVariables"
printf 'Mine = {}\n' >"$lhome/live/SavedVariables/Mine.lua"
linux() { HOME=$lhome XDG_CONFIG_HOME=$lhome/.config XDG_DATA_HOME=$lhome/.local/share \
            XDG_CACHE_HOME=$lhome/.cache NO_COLOR=1 COLUMNS=120 "$LINUX_CLI" "$@" 2>&1; }
session linux "$lhome/live/AddOns" "$lhome/live/SavedVariables" >"$work/linux.out" || true

# Windows: a folder on drive C of the prefix, with a name outside ASCII; the
# configuration goes to the prefix's AppData, which is new for this run.
wroot="$WINEPREFIX/drive_c/Velkor Zoë"
mkdir -p "$wroot/live/AddOns" "$wroot/live/SavedVariables"
printf 'Mine = {}\n' >"$wroot/live/SavedVariables/Mine.lua"
windows() { NO_COLOR=1 COLUMNS=120 "$WINE64" "$WINDOWS_CLI" "$@" 2>&1 | tr -d '\r'; }
session windows 'C:\Velkor Zoë\live\AddOns' 'C:\Velkor Zoë\live\SavedVariables' >"$work/windows.out" || true

normalise() {  # file addons sv; the automatic backup's name carries the second it was made
  sed -e "s|$(printf '%s' "$2" | sed 's/[\\|.]/\\&/g')|<ADDONS>|g" \
      -e "s|$(printf '%s' "$3" | sed 's/[\\|.]/\\&/g')|<SV>|g" \
      -e 's/auto-[0-9]\{8\}-[0-9]\{6\}\(_[0-9]*\)\{0,1\}\.zip/auto-<time>.zip/g' "$1"
}
normalise "$work/linux.out" "$lhome/live/AddOns" "$lhome/live/SavedVariables" >"$work/linux.txt"
normalise "$work/windows.out" 'C:\Velkor Zoë\live\AddOns' 'C:\Velkor Zoë\live\SavedVariables' >"$work/windows.txt"
if ! diff -u "$work/linux.txt" "$work/windows.txt"; then
  echo "cli example: velkor-cli.exe under wine and velkor-cli on Linux differ (above)" >&2
  exit 1
fi
[ -d "$wroot/live/AddOns/HarvestMap" ] || { echo "cli example: HarvestMap was not installed on Windows" >&2; exit 1; }
echo "cli example: the README session gives the same output on Windows (wine) and Linux ($(wc -l <"$work/linux.txt") lines)"
