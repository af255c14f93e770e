#!/usr/bin/env bash
# The Windows lanes: the platform layer's tests against Wine's own runtime
# (32- and 64-bit), then the 32-bit DLL and kerfcut.exe in a win32 prefix, then
# the 64-bit ones in a win64 prefix, with the 32-bit DLL registered beside
# them there; then the zip for Windows users, checked for its files, and
# the installer's round trip in a fresh win64 prefix. Installs what they
# need first. Exits non-zero when any of them fails.
#
# Usage: windows/run-lanes.sh
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
bash "$ROOT/windows/install-deps.sh" >/dev/null || { echo "windows lanes: installing failed"; exit 1; }

status=0
echo "== The platform tests under Wine"
bash "$ROOT/windows/run-platform-tests.sh" || status=1
echo "== Windows lane, 32-bit"
bash "$ROOT/windows/run-lane.sh" x86 "$ROOT/build-win32" || status=1
echo "== Windows lane, 64-bit"
KERF_X86_BUILD="$ROOT/build-win32" bash "$ROOT/windows/run-lane.sh" x64 "$ROOT/build-win64" || status=1
echo "== The Windows zip and installer"
packaged="$(bash "$ROOT/windows/package.sh")" || status=1
zip_file="$(tail -2 <<<"$packaged" | head -1)"
setup_file="$(tail -1 <<<"$packaged")"
listed="$(unzip -Z1 "$zip_file" 2>/dev/null | grep -v '/$' | sort | tr '\n' ' ')"
expected="README-windows.txt automation_base.idl kerfhost.exe kerfmarker.idl x64/kerfcut.exe x64/kerfmarker.dll x86/kerfcut.exe x86/kerfmarker.dll "
if [ "$listed" = "$expected" ]; then
  echo "ok - $zip_file holds $listed"
else
  echo "FAIL - $zip_file holds '$listed', expected '$expected'"
  status=1
fi
echo "== Windows installer lane"
bash "$ROOT/windows/run-installer-lane.sh" "$setup_file" || status=1
exit $status
