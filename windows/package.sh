#!/usr/bin/env bash
# Makes what Windows users download: the installer
# kerfmarker-<version>-setup.exe (windows/kerfmarker.nsi, makensis), and
# kerfmarker-<version>-windows.zip for those who register by hand: both
# DLLs and both kerfcut.exe, the interface definition, the 32-bit
# kerfhost.exe and README-windows.txt. Builds what is missing first
# (windows/build.sh, cached FFmpeg).
#
# Usage: windows/package.sh [out-dir]     (default: <repo>/build-windows)
# Prints the zip's path and then the installer's as its last two lines.
# Needs windows/install-deps.sh.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
OUT="$(mkdir -p "${1:-$ROOT/build-windows}" && cd "${1:-$ROOT/build-windows}" && pwd)"
VERSION="$(sed -n 's/^project(Kerfmarker VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")"

bash "$ROOT/windows/build.sh" x86 "$ROOT/build-win32" >/dev/null
bash "$ROOT/windows/build.sh" x64 "$ROOT/build-win64" >/dev/null

NAME="kerfmarker-$VERSION-windows"
SETUP="$OUT/kerfmarker-$VERSION-setup.exe"
STAGE="$OUT/$NAME"
rm -rf "$STAGE" "$OUT/$NAME.zip" "$SETUP"
mkdir -p "$STAGE/x86" "$STAGE/x64"
cp "$ROOT/build-win32/kerfmarker.dll" "$ROOT/build-win32/kerfcut.exe" "$STAGE/x86/"
cp "$ROOT/build-win64/kerfmarker.dll" "$ROOT/build-win64/kerfcut.exe" "$STAGE/x64/"
cp "$ROOT/build-win32/kerfhost.exe" "$STAGE/"
cp "$ROOT/resources/kerfmarker.idl" "$ROOT/resources/automation_base.idl" "$STAGE/"
# Windows line ends for the text files.
sed 's/$/\r/' "$ROOT/windows/README-windows.txt" >"$STAGE/README-windows.txt"
(cd "$STAGE" && zip -q -X -r "$OUT/$NAME.zip" README-windows.txt kerfmarker.idl automation_base.idl \
   kerfhost.exe x86 x64)
makensis -V2 -DVERSION="$VERSION" -DSTAGE="$STAGE" -DOUTFILE="$SETUP" \
  "$ROOT/windows/kerfmarker.nsi" >&2
rm -rf "$STAGE"
echo "$OUT/$NAME.zip"
echo "$SETUP"
