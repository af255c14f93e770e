#!/usr/bin/env bash
# The Wine lane: builds the Winelib module (wine/build.sh), then, in a
# fresh throw-away Wine prefix, registers it with regsvr32, checks the
# registry, drives it from VBScript (cscript) and from a C++ host
# (CoCreateInstance, a full cut judged by ffprobe), unregisters it and
# checks that its entries are gone. Exits non-zero when anything fails.
#
# Usage: wine/run-lane.sh [build-dir]     (default: <repo>/build-wine)
# Needs Debian's wine, wine64 and wine64-tools, ffmpeg and the FFmpeg
# development packages. No display is used.
set -uo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$ROOT/build-wine}"
bash "$ROOT/wine/build.sh" "$BUILD" || { echo "wine lane: build failed"; exit 1; }
BUILD="$(cd "$BUILD" && pwd)"

CLSID="{AC9E61C3-134C-4479-83B9-DB12FBE8A69B}"
IID="{72B444B0-3554-4024-9FFF-EBF59F556443}"
LIBID="{37B9558A-888D-4B50-ACBD-560A862553B9}"

LANE="$BUILD/lane"
rm -rf "$LANE"
mkdir -p "$LANE"

# Every Wine process of the lane: its own prefix, quiet, headless, no
# Mono/Gecko installers, and an absolute WINEDLLPATH to the folder that
# holds kerfmarker.dll.so beside its placeholder.
export WINEPREFIX="$LANE/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDLLPATH="$BUILD"
unset DISPLAY WAYLAND_DISPLAY

cleanup() {
  wineserver -k 2>/dev/null
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT

passed=0
failed=0
check() {  # condition-status description [detail]
  if [ "$1" -eq 0 ]; then
    passed=$((passed + 1)); echo "ok - $2"
  else
    failed=$((failed + 1)); echo "FAIL - $2${3:+: $3}"
  fi
}

# Adds the counts from a program's closing "N passed, N failed" line; a
# missing line counts as a failure (a crashed host or a broken script).
add_closing_line() {  # output-file description
  local line
  line="$(tr -d '\r' <"$1" | grep -E '^[0-9]+ passed, [0-9]+ failed$' | tail -1)"
  if [ -z "$line" ]; then
    check 1 "$2 printed its closing line" "$(tail -5 "$1" | tr -d '\r')"
    return
  fi
  local p f
  read -r p _ f _ <<<"${line//,/}"
  passed=$((passed + p)); failed=$((failed + f))
  echo "== $2: $line"
}

echo "== prefix"
start=$SECONDS
timeout 300 wineboot -i >/dev/null 2>&1
status=$?
wineserver -w
check $status "fresh prefix in $((SECONDS - start)) s"
# Keep the server up between the many short wine calls below; it goes a
# minute after the last one even if this script is killed.
wineserver -p60

echo "== fixtures"
# 4 s at 25 pictures a second, a key frame every 12 pictures (the cut-in
# at 2 s falls between two): a transport stream as broadcast recordings
# come, and an mp4 whose MP2 audio the component converts to MP3.
make_fixture() {  # file video-codec-options...
  local file="$1"; shift
  ffmpeg -nostdin -v error -y \
    -f lavfi -i "testsrc=size=320x240:rate=25:duration=4" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=4" \
    "$@" -g 12 -q:v 4 -c:a mp2 -b:a 128k "$file"
  check $? "ffmpeg makes $(basename "$file")"
}
FIXTURE="$LANE/wine_lane_input.ts"
FIXTURE_MP4="$LANE/wine_lane_input.mp4"
make_fixture "$FIXTURE" -c:v mpeg2video -bf 2
make_fixture "$FIXTURE_MP4" -c:v mpeg4
FIXTURE_FORMAT="$(ffprobe -v error -show_entries format=format_name -of default=nw=1:nk=1 "$FIXTURE")"
FIXTURE_DURATION="$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$FIXTURE")"

MODULE_WIN="$(winepath -w "$BUILD/kerfmarker.dll" 2>/dev/null | tr -d '\r')"

# Prints the data of one REG_SZ value ("" for the default value).
reg_value() {  # key name
  local args=(/ve) label="(Default)"
  [ -n "$2" ] && { args=(/v "$2"); label="$2"; }
  wine reg query "$1" "${args[@]}" 2>/dev/null | tr -d '\r' |
    sed -n "s/^    $label    REG_SZ    //p"
}
expect_value() {  # key name data
  local got
  got="$(reg_value "$1" "$2")"
  check "$([ "$got" = "$3" ]; echo $?)" "$1 ${2:-(default)} = $3" "found '$got'"
}
expect_key() {  # key
  wine reg query "$1" >/dev/null 2>&1
  check $? "$1 exists"
}
expect_no_key() {  # key
  wine reg query "$1" >/dev/null 2>&1
  check "$([ $? -ne 0 ]; echo $?)" "$1 is gone"
}

echo "== host before registration"
timeout 120 wine "$BUILD/kerf_wine_host.exe.so" --unregistered "$MODULE_WIN" >"$LANE/host-unregistered.log" 2>&1
tr -d '\r' <"$LANE/host-unregistered.log" | grep -v '^ok - '
add_closing_line "$LANE/host-unregistered.log" "host before registration"

echo "== regsvr32"
# A stale key under the class, as an older registration may leave it: the
# class key is rebuilt, so it must go.
wine reg add "HKCR\\CLSID\\$CLSID\\LocalServer32" /ve /d stale /f >/dev/null 2>&1
timeout 120 wine regsvr32 /s "$MODULE_WIN"
check $? "regsvr32 $MODULE_WIN"

echo "== registry after registration"
expect_value "HKCR\\Kerfmarker.Kerfmark.1" "" "CKerfmark Object"
expect_value "HKCR\\Kerfmarker.Kerfmark.1\\CLSID" "" "$CLSID"
expect_value "HKCR\\Kerfmarker.Kerfmark" "" "CKerfmark Object"
expect_value "HKCR\\Kerfmarker.Kerfmark\\CLSID" "" "$CLSID"
expect_value "HKCR\\Kerfmarker.Kerfmark\\CurVer" "" "Kerfmarker.Kerfmark.1"
expect_value "HKCR\\CLSID\\$CLSID" "" "CKerfmark Object"
expect_value "HKCR\\CLSID\\$CLSID" "AppID" "$LIBID"
expect_value "HKCR\\CLSID\\$CLSID\\ProgID" "" "Kerfmarker.Kerfmark.1"
expect_value "HKCR\\CLSID\\$CLSID\\VersionIndependentProgID" "" "Kerfmarker.Kerfmark"
expect_key "HKCR\\CLSID\\$CLSID\\Programmable"
expect_value "HKCR\\CLSID\\$CLSID\\InprocServer32" "" "$MODULE_WIN"
expect_value "HKCR\\CLSID\\$CLSID\\InprocServer32" "ThreadingModel" "apartment"
expect_value "HKCR\\CLSID\\$CLSID\\TypeLib" "" "$LIBID"
expect_no_key "HKCR\\CLSID\\$CLSID\\LocalServer32"
expect_value "HKCR\\AppID\\$LIBID" "" "Kerfmarker"
expect_value "HKCR\\AppID\\Kerfmarker.DLL" "AppID" "$LIBID"
# Written by the system's RegisterTypeLib.
expect_value "HKCR\\TypeLib\\$LIBID\\1.0" "" "Kerfmarker 1.0 Type Library"
expect_value "HKCR\\Interface\\$IID" "" "IKerfmark"

echo "== VBScript (cscript)"
timeout 120 wine cscript //nologo "$(winepath -w "$ROOT/wine/kerfmarker_test.vbs" | tr -d '\r')" \
  "$FIXTURE" "$FIXTURE_FORMAT" "$FIXTURE_DURATION" >"$LANE/cscript.log" 2>&1
tr -d '\r' <"$LANE/cscript.log" | grep -v '^ok - '
add_closing_line "$LANE/cscript.log" "VBScript"

echo "== host (CoCreateInstance)"
timeout 120 wine "$BUILD/kerf_wine_host.exe.so" "$FIXTURE" "$LANE/wine_lane_output.ts" \
  "$FIXTURE_MP4" "$LANE/wine_lane_output.mp4" >"$LANE/host.log" 2>&1
tr -d '\r' <"$LANE/host.log" | grep -v '^ok - '
add_closing_line "$LANE/host.log" "host"

echo "== regsvr32 /u"
timeout 120 wine regsvr32 /s /u "$MODULE_WIN"
check $? "regsvr32 /u $MODULE_WIN"
for key in "Kerfmarker.Kerfmark.1" "Kerfmarker.Kerfmark" "CLSID\\$CLSID" "AppID\\$LIBID" \
           "AppID\\Kerfmarker.DLL" "TypeLib\\$LIBID" "Interface\\$IID"; do
  expect_no_key "HKCR\\$key"
done
expect_key "HKCR\\CLSID"
expect_key "HKCR\\AppID"

echo "== regsvr32 /u with the ProgID keys already gone"
timeout 120 wine regsvr32 /s "$MODULE_WIN"
check $? "regsvr32 again"
wine reg delete "HKCR\\Kerfmarker.Kerfmark" /f >/dev/null 2>&1
wine reg delete "HKCR\\Kerfmarker.Kerfmark.1" /f >/dev/null 2>&1
timeout 120 wine regsvr32 /s /u "$MODULE_WIN"
check $? "regsvr32 /u succeeds"
expect_no_key "HKCR\\CLSID\\$CLSID"
expect_no_key "HKCR\\TypeLib\\$LIBID"

echo "wine lane: $passed passed, $failed failed ($SECONDS s)"
[ "$failed" -eq 0 ]
