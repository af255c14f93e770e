#!/usr/bin/env bash
# The installer's round trip, as a Windows user meets it: in a fresh 64-bit
# Wine prefix, kerfmarker-<version>-setup.exe /S installs; the files, both
# registry views (the class under HKCR\CLSID for the 64-bit DLL and under
# HKCR\Wow6432Node\CLSID for the 32-bit one, the ProgIDs seen from both)
# and the PATH are checked; a VBScript under the 64-bit and the 32-bit
# cscript writes a file through the component, kerfcut.exe cuts one (by
# its full path and by its name through the PATH), and ffprobe and ffmpeg
# judge the outputs; the uninstaller /S runs, and no key, PATH entry or
# file of the installation may be left. Exits non-zero when anything fails.
#
# Usage: windows/run-installer-lane.sh [setup.exe]   (default: made by windows/package.sh)
# Needs windows/install-deps.sh. No display is used.
set -uo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SETUP="${1:-}"
if [ -z "$SETUP" ]; then
  SETUP="$(bash "$ROOT/windows/package.sh" 2>/dev/null | tail -1)" ||
    { echo "installer lane: windows/package.sh failed"; exit 1; }
fi
SETUP="$(cd "$(dirname "$SETUP")" && pwd)/$(basename "$SETUP")"
LANE="$(dirname "$SETUP")/installer-lane"
rm -rf "$LANE"
mkdir -p "$LANE"

WINEARCH=win64
WINE="$(command -v wine64 || echo /usr/lib/wine/wine64)"
WINE32=wine  # the 32-bit loader: the 32-bit registry view and cscript
source "$ROOT/windows/lane-lib.sh"
use_prefix "$LANE/prefix"

echo "== prefix ($WINEARCH)"
make_prefix

INSTALL_WIN='C:\Program Files\Kerfmarker'
INSTALL="$WINEPREFIX/drive_c/Program Files/Kerfmarker"
UNINSTALL_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kerfmarker'
ENVIRONMENT_KEY='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
FILES="README-windows.txt automation_base.idl kerfcut.exe kerfmarker.idl uninstall.exe x64/kerfmarker.dll x86/kerfmarker.dll "
# Every key the installation writes, as the 64-bit registry sees it.
KEYS=("HKCR\\CLSID\\$CLSID" "HKCR\\Wow6432Node\\CLSID\\$CLSID" "HKCR\\Kerfmarker.Kerfmark"
      "HKCR\\Kerfmarker.Kerfmark.1" "HKCR\\TypeLib\\$LIBID" "HKCR\\Interface\\$IID"
      "HKCR\\AppID\\$LIBID" "HKCR\\AppID\\Kerfmarker.DLL" "$UNINSTALL_KEY")
installed_files() { (cd "$INSTALL" 2>/dev/null && find . -type f | sed 's|^\./||' | sort | tr '\n' ' '); }
path_value() { reg_value "$ENVIRONMENT_KEY" Path; }
path_before="$(path_value)"

echo "== setup.exe /S"
start=$SECONDS
timeout 300 "$WINE32" "$SETUP" /S
status=$?
check $status "$(basename "$SETUP") /S in $((SECONDS - start)) s"
check_equal "$(installed_files)" "$FILES" "the installed files"
check_equal "$(x86_64-w64-mingw32-objdump -f "$INSTALL/kerfcut.exe" 2>/dev/null | sed -n 's/.*file format //p')" \
  pei-x86-64 "kerfcut.exe is the 64-bit one on 64-bit Windows"

echo "== the registry, both views"
expect_value "HKCR\\CLSID\\$CLSID\\InprocServer32" "" "$INSTALL_WIN\\x64\\kerfmarker.dll"
expect_value "HKCR\\Wow6432Node\\CLSID\\$CLSID\\InprocServer32" "" "$INSTALL_WIN\\x86\\kerfmarker.dll"
REG_WINE="$WINE32" expect_value "HKCR\\CLSID\\$CLSID\\InprocServer32" "" "$INSTALL_WIN\\x86\\kerfmarker.dll"
for view in "" "$WINE32"; do
  REG_WINE="$view" expect_value "HKCR\\Kerfmarker.Kerfmark\\CLSID" "" "$CLSID"
  REG_WINE="$view" expect_value "HKCR\\Kerfmarker.Kerfmark\\CurVer" "" "Kerfmarker.Kerfmark.1"
done
expect_value "HKCR\\TypeLib\\$LIBID\\1.0\\0\\win64" "" "$INSTALL_WIN\\x64\\kerfmarker.dll"
expect_value "HKCR\\TypeLib\\$LIBID\\1.0\\0\\win32" "" "$INSTALL_WIN\\x86\\kerfmarker.dll"
expect_value "$UNINSTALL_KEY" "QuietUninstallString" "\"$INSTALL_WIN\\uninstall.exe\" /S"
check_equal "$(path_value)" "$path_before;$INSTALL_WIN" "the PATH ends with the installation folder"

echo "== fixtures"
INPUT="$LANE/installer_input.mpg"
make_fixture "$INPUT" -c:v mpeg2video -bf 2

echo "== VBScript (README-windows.txt's save.vbs), 64- and 32-bit cscript"
# Wine's script host lacks WScript.Sleep (and says nothing of a script's
# errors): the lane's copy polls without it, and the output is the judge.
sed -n '/^    Set job = CreateObject/,/^    job.Close/{/WScript.Sleep/d; s/^    //p}' \
  "$ROOT/windows/README-windows.txt" >"$LANE/save.vbs"
check "$([ "$(wc -l <"$LANE/save.vbs")" -eq 6 ]; echo $?)" "README-windows.txt holds save.vbs"
for loader in "$WINE" "$WINE32"; do
  bits=64; [ "$loader" = "$WINE32" ] && bits=32
  output="$LANE/saved by the ${bits}-bit script.mpg"
  timeout 120 "$loader" cscript //nologo "$(winpath "$LANE/save.vbs")" "$(winpath "$INPUT")" \
    "$(winpath "$output")" >"$LANE/save-$bits.log" 2>&1
  check $? "${bits}-bit cscript save.vbs"
  judge_cut "$INPUT" "$output" whole
done

echo "== kerfcut.exe"
CUT="$LANE/installer_input (kerfcut).mpg"
expect_run 0 "" "kerfcut.exe --cut 1-2 by its full path" \
  "$INSTALL/kerfcut.exe" --cut 1-2 "$(winpath "$INPUT")" "$(winpath "$CUT")"
judge_cut "$INPUT" "$CUT"
expect_run 0 "usage: kerfcut" "kerfcut --help through the PATH" cmd /c kerfcut --help

echo "== uninstall.exe /S"
start=$SECONDS
timeout 300 "$WINE32" "$INSTALL_WIN\\uninstall.exe" /S
status=$?
# It runs on from a copy of itself and returns at once; removing its own
# key is the copy's last step.
for ((i = 0; i < 300; i++)); do
  [ ! -e "$INSTALL" ] && ! "$WINE" reg query "$UNINSTALL_KEY" >/dev/null 2>&1 && break
  sleep 0.2
done
check $status "uninstall.exe /S in $((SECONDS - start)) s"
check "$([ ! -e "$INSTALL" ]; echo $?)" "no file left" "$(installed_files)"
for key in "${KEYS[@]}"; do
  expect_no_key "$key"
done
REG_WINE="$WINE32" expect_no_key "HKCR\\CLSID\\$CLSID"
check_equal "$(path_value)" "$path_before" "the PATH as before"

echo "installer lane: $passed passed, $failed failed ($SECONDS s)"
[ "$failed" -eq 0 ]
