#!/usr/bin/env bash
# Both Windows lanes: the 32-bit DLL in a win32 prefix, then the 64-bit DLL
# in a win64 prefix, with the 32-bit one registered beside it there; then
# the zip for Windows users, checked for its files. Installs what they need
# first. Exits non-zero when either lane or the zip fails.
#
# Usage: windows/run-lanes.sh
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
bash "$ROOT/windows/install-deps.sh" >/dev/null || { echo "windows lanes: installing failed"; exit 1; }

status=0
echo "== Windows lane, 32-bit"
bash "$ROOT/windows/run-lane.sh" x86 "$ROOT/build-win32" || status=1
echo "== Windows lane, 64-bit"
KERF_X86_BUILD="$ROOT/build-win32" bash "$ROOT/windows/run-lane.sh" x64 "$ROOT/build-win64" || status=1
echo "== The Windows zip"
zip_file="$(bash "$ROOT/windows/package.sh" | tail -1)"
listed="$(unzip -Z1 "$zip_file" 2>/dev/null | grep -v '/$' | sort | tr '\n' ' ')"
expected="README-windows.txt automation_base.idl kerfhost.exe kerfmarker.idl x64/kerfmarker.dll x86/kerfmarker.dll "
if [ "$listed" = "$expected" ]; then
  echo "ok - $zip_file holds $listed"
else
  echo "FAIL - $zip_file holds '$listed', expected '$expected'"
  status=1
fi
exit $status
