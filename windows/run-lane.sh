#!/usr/bin/env bash
# One Windows lane: builds kerfmarker.dll and kerfhost.exe for one
# architecture (windows/build.sh), checks the DLL's form (PE type, exports,
# imports), then, in a fresh throw-away Wine prefix of that architecture,
# drives it as a Windows user would: regsvr32, the registry, VBScript and
# JScript under cscript, the native host cutting fixtures (judged here by
# ffprobe and ffmpeg), a Unicode file name, regsvr32 /u. Exits non-zero
# when anything fails.
#
# Usage: windows/run-lane.sh x86|x64 [build-dir]   (default: <repo>/build-win32 or build-win64)
# With KERF_X86_BUILD naming a 32-bit build folder, the x64 lane also
# registers that 32-bit DLL beside the 64-bit one (WoW64) and checks that
# each keeps its own entries.
# Needs windows/install-deps.sh. No display is used.
set -uo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
ARCH="${1:-}"
case "$ARCH" in
  x86) TRIPLE=i686-w64-mingw32; PE_FORMAT=pei-i386; WINEARCH=win32; TLB_KIND=win32
       WINE=wine; BUILD="${2:-$ROOT/build-win32}" ;;
  # Once wine32 is installed, "wine" starts the 32-bit loader; a 64-bit
  # process needs wine64.
  x64) TRIPLE=x86_64-w64-mingw32; PE_FORMAT=pei-x86-64; WINEARCH=win64; TLB_KIND=win64
       WINE="$(command -v wine64 || echo /usr/lib/wine/wine64)"; BUILD="${2:-$ROOT/build-win64}" ;;
  *) echo "usage: windows/run-lane.sh x86|x64 [build-dir]" >&2; exit 2 ;;
esac
export WINEARCH
BUILD_LOG="$(mktemp)"
bash "$ROOT/windows/build.sh" "$ARCH" "$BUILD" >"$BUILD_LOG" 2>&1 ||
  { tail -30 "$BUILD_LOG"; rm -f "$BUILD_LOG"; echo "windows lane $ARCH: build failed"; exit 1; }
grep '^build-ffmpeg.sh: \(built\|cached\)' "$BUILD_LOG"
rm -f "$BUILD_LOG"
echo "== built for $ARCH in $SECONDS s"
BUILD="$(cd "$BUILD" && pwd)"

CLSID="{AC9E61C3-134C-4479-83B9-DB12FBE8A69B}"
IID="{72B444B0-3554-4024-9FFF-EBF59F556443}"
LIBID="{37B9558A-888D-4B50-ACBD-560A862553B9}"

LANE="$BUILD/lane"
rm -rf "$LANE"
mkdir -p "$LANE"

# Every Wine process of the lane: its own prefix, quiet, headless, no
# Mono/Gecko installers; UTF-8 arguments and file names.
export WINEPREFIX="$LANE/prefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY

cleanup() {
  WINEPREFIX="$LANE/prefix" wineserver -k 2>/dev/null
  rm -rf "$LANE/prefix"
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
check_equal() {  # got expected description
  check "$([ "$1" = "$2" ]; echo $?)" "$3" "found '$1', expected '$2'"
}

# Adds the counts from a program's closing "N passed, N failed" line and
# shows its failures; a missing line counts as a failure (a crashed host or
# a broken script).
add_closing_line() {  # output-file description
  tr -d '\r' <"$1" | grep '^FAIL - '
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

winpath() { winepath -w "$1" 2>/dev/null | tr -d '\r'; }

echo "== the files ($ARCH)"
DLL="$BUILD/kerfmarker.dll"
HOST="$BUILD/kerfhost.exe"
check_equal "$("$TRIPLE-objdump" -f "$DLL" | sed -n 's/.*file format //p')" "$PE_FORMAT" "kerfmarker.dll is $PE_FORMAT"
check_equal "$("$TRIPLE-objdump" -f "$HOST" | sed -n 's/.*file format //p')" "$PE_FORMAT" "kerfhost.exe is $PE_FORMAT"
exports="$("$TRIPLE-objdump" -p "$DLL" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
           sed -n 's/^\s*\[ *[0-9]*\] \([A-Za-z_][A-Za-z0-9_@]*\)$/\1/p' | sort | tr '\n' ' ')"
check_equal "$exports" "DllCanUnloadNow DllGetClassObject DllMain DllRegisterServer DllUnregisterServer " \
  "exactly the five exports"
# Only the system's own DLLs: the C/C++ runtimes are linked in.
imports="$("$TRIPLE-objdump" -p "$DLL" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')"
foreign="$(tr ' ' '\n' <<<"$imports" |
           grep -vxE '(kernel32|user32|advapi32|ole32|oleaut32|shell32|shlwapi|bcrypt|msvcrt|api-ms-win-crt-[a-z0-9-]+|ucrtbase)\.dll|')"
check "$([ -z "$foreign" ]; echo $?)" "imports system DLLs only ($imports)" "also $foreign"

echo "== prefix ($WINEARCH)"
start=$SECONDS
timeout 300 wineboot -i >/dev/null 2>&1
status=$?
wineserver -w
check $status "fresh $WINEARCH prefix in $((SECONDS - start)) s"
# Keep the server up between the many short wine calls below; it goes a
# minute after the last one even if this script is killed.
wineserver -p60

echo "== fixtures"
# 4 s at 25 pictures a second, a key frame every 12 pictures (the cut at
# [1 s, 2 s) ends between two): an MPEG-2 program stream with B-frames, an
# MPEG-4 mov whose MP2 audio the component converts to MP3, the same in
# mp4 (whose reader calls MP2 mp3), an MPEG-2 transport stream as broadcast
# recordings come.
make_fixture() {  # file video-codec-options...
  local file="$1"; shift
  ffmpeg -nostdin -v error -y -threads 1 \
    -f lavfi -i "testsrc=size=320x240:rate=25:duration=4" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=4" \
    -threads 1 "$@" -g 12 -q:v 4 -c:a mp2 -b:a 128k "$file"
  check $? "ffmpeg makes $(basename "$file")"
}
PS="$LANE/lane_input.mpg"
MOV="$LANE/lane_input.mov"
MP4="$LANE/lane_input.mp4"
TS="$LANE/lane_input.ts"
make_fixture "$PS" -c:v mpeg2video -bf 2
make_fixture "$MOV" -c:v mpeg4
make_fixture "$MP4" -c:v mpeg4
make_fixture "$TS" -c:v mpeg2video -bf 2
# A name outside every ANSI code page.
UNICODE="$LANE/Übertragung – 日本.mpg"
cp "$PS" "$UNICODE"

probe_format() { ffprobe -v error -show_entries format="$2" -of default=nw=1:nk=1 "$1"; }
# One field of every stream, in stream order (not repeated per program).
stream_field() {  # file field
  ffprobe -v error -count_frames -show_entries stream="$2" -of flat "$1" |
    sed -n "s/^streams\.stream\.[0-9]*\.$2=\"\(.*\)\"$/\1/p" | tr '\n' ' '
}

MODULE_WIN="$(winpath "$DLL")"

# Prints the data of one REG_SZ value ("" for the default value), in the
# registry view of $REG_WINE's processes (default: the lane's own).
reg_value() {  # key name
  local args=(/ve) label="(Default)"
  [ -n "$2" ] && { args=(/v "$2"); label="$2"; }
  "${REG_WINE:-$WINE}" reg query "$1" "${args[@]}" 2>/dev/null | tr -d '\r' |
    sed -n "s/^    $label    REG_SZ    //p"
}
expect_value() {  # key name data
  check_equal "$(reg_value "$1" "$2")" "$3" "$1 ${2:-(default)} = $3${REG_WINE:+ (32-bit view)}"
}
expect_key() {  # key
  "${REG_WINE:-$WINE}" reg query "$1" >/dev/null 2>&1
  check $? "$1 exists"
}
expect_no_key() {  # key
  "${REG_WINE:-$WINE}" reg query "$1" >/dev/null 2>&1
  check "$([ $? -ne 0 ]; echo $?)" "$1 is gone${REG_WINE:+ from the 32-bit view}"
}

echo "== host before registration"
timeout 120 "$WINE" "$HOST" unregistered "$MODULE_WIN" >"$LANE/host-unregistered.log" 2>&1
add_closing_line "$LANE/host-unregistered.log" "host before registration"

echo "== regsvr32"
# A stale key under the class, as an older registration may leave it: the
# class key is rebuilt, so it must go.
"$WINE" reg add "HKCR\\CLSID\\$CLSID\\LocalServer32" /ve /d stale /f >/dev/null 2>&1
timeout 120 "$WINE" regsvr32 /s "$MODULE_WIN"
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
expect_value "HKCR\\TypeLib\\$LIBID\\1.0\\0\\$TLB_KIND" "" "$MODULE_WIN"
expect_value "HKCR\\Interface\\$IID" "" "IKerfmark"

PS_FORMAT="$(probe_format "$PS" format_name)"
PS_DURATION="$(probe_format "$PS" duration)"
for script in kerfmarker_test.vbs kerfmarker_test.js; do
  echo "== $script (cscript)"
  timeout 120 "$WINE" cscript //nologo "$(winpath "$ROOT/windows/$script")" \
    "$(winpath "$PS")" "$PS_FORMAT" "$PS_DURATION" >"$LANE/$script.log" 2>&1
  add_closing_line "$LANE/$script.log" "$script"
done

echo "== the script of README-windows.txt"
sed -n '/^    Set cutter = CreateObject/,/^    cutter.Close/s/^    //p' "$ROOT/windows/README-windows.txt" \
  >"$LANE/info.vbs"
info="$(timeout 120 "$WINE" cscript //nologo "$(winpath "$LANE/info.vbs")" "$(winpath "$PS")" 2>&1 | tr -d '\r')"
info_duration="$(sed -n 's/^Duration: //p' <<<"$info")"
check "$([ "$(wc -l <"$LANE/info.vbs")" -eq 5 ] && grep -qx "Format: $PS_FORMAT" <<<"$info" &&
         awk -v a="${info_duration:-x}" -v b="$PS_DURATION" 'BEGIN { exit !(a + 0 > 0 && a - b < 0.01 && b - a < 0.01) }'
         echo $?)" \
  "the five lines print Format and Duration" "$info"

echo "== host (CoCreateInstance, IKerfmark, IDeleteInterval)"
work=(refused-names "$(winpath "$PS")")
ps_sum="$(md5sum <"$PS")"
outputs=()
for input in "$PS" "$MOV" "$MP4" "$TS" "$UNICODE"; do
  output="${input%.*} (cut).${input##*.}"
  outputs+=("$input" "$output")
  work+=(cut "$(winpath "$input")" "$(probe_format "$input" format_name)"
         "$(probe_format "$input" duration)" "$(winpath "$output")")
done
CLOSED="$LANE/closed_during_run.mpg"
work+=(close-during-run "$(winpath "$PS")" "$(winpath "$CLOSED")")
timeout 300 "$WINE" "$HOST" registered "${work[@]}" >"$LANE/host.log" 2>&1
add_closing_line "$LANE/host.log" "host"
check_equal "$(md5sum <"$PS")" "$ps_sum" "the input is intact after the refused Saves over it"

echo "== the host's outputs, judged by ffprobe and ffmpeg"
# The codecs a cut writes: the input's, except MP2 audio in a mov/mp4
# family file, which becomes MP3.
expected_codecs() {  # input
  local codecs
  codecs="$(stream_field "$1" codec_name)"
  case "$(probe_format "$1" format_name)" in
    *mp4*) codecs="${codecs//mp2/mp3}" ;;
  esac
  echo "$codecs"
}
decode_errors() { ffmpeg -nostdin -v error -i "$1" -f null - 2>&1; }
for ((i = 0; i < ${#outputs[@]}; i += 2)); do
  input="${outputs[i]}"; output="${outputs[i + 1]}"
  label="[$(basename "$output")]"
  if [ ! -s "$output" ]; then
    check 1 "$label written"
    continue
  fi
  in_duration="$(probe_format "$input" duration)"
  out_duration="$(probe_format "$output" duration)"
  check "$(awk -v a="$out_duration" -v b="$in_duration" 'BEGIN { d = a - (b - 1); exit !(d < 0.3 && d > -0.3) }'; echo $?)" \
    "$label ffprobe: 1 s shorter than the input" "$out_duration vs $in_duration"
  check_equal "$(stream_field "$output" codec_name)" "$(expected_codecs "$input")" \
    "$label ffprobe: the streams and codecs"
  # 25 pictures a second: the cut takes 25 of the input's.
  in_frames="$(stream_field "$input" nb_read_frames | cut -d' ' -f1)"
  out_frames="$(stream_field "$output" nb_read_frames | cut -d' ' -f1)"
  check "$([ "${out_frames:-0}" -ge $((in_frames - 26)) ] && [ "${out_frames:-0}" -le $((in_frames - 24)) ]; echo $?)" \
    "$label ffprobe: the pictures outside the cut" "$out_frames of $in_frames"
  errors="$(decode_errors "$output")"
  check "$([ -z "$errors" ]; echo $?)" "$label ffmpeg decodes it without a message" "$errors"
done
# Closed during its run: what was written is a whole, shorter file.
errors="$(decode_errors "$CLOSED")"
check "$([ -s "$CLOSED" ] && [ -z "$errors" ]; echo $?)" \
  "[closed during the run] a readable file, no decoder message" "$errors"
check "$(awk -v a="$(probe_format "$CLOSED" duration)" -v b="$PS_DURATION" 'BEGIN { exit !(a > 0 && a < b - 0.5) }'; echo $?)" \
  "[closed during the run] shorter than the input"

if [ "$ARCH" = x64 ] && [ -f "${KERF_X86_BUILD:-}/kerfmarker.dll" ]; then
  echo "== side by side with the 32-bit DLL (WoW64)"
  X86_WIN="$(winpath "$KERF_X86_BUILD/kerfmarker.dll")"
  timeout 120 wine regsvr32 /s "$X86_WIN"
  check $? "32-bit regsvr32 $X86_WIN"
  TLB_KEY="HKCR\\TypeLib\\$LIBID\\1.0\\0"
  expect_value "$TLB_KEY\\win32" "" "$X86_WIN"
  expect_value "$TLB_KEY\\win64" "" "$MODULE_WIN"
  expect_value "HKCR\\CLSID\\$CLSID\\InprocServer32" "" "$MODULE_WIN"
  REG_WINE=wine expect_value "HKCR\\CLSID\\$CLSID\\InprocServer32" "" "$X86_WIN"
  timeout 120 wine "$KERF_X86_BUILD/kerfhost.exe" registered >"$LANE/host-x86.log" 2>&1
  add_closing_line "$LANE/host-x86.log" "32-bit host beside the 64-bit DLL"
  timeout 120 wine regsvr32 /s /u "$X86_WIN"
  check $? "32-bit regsvr32 /u"
  # The 64-bit entries stay; the ProgID keys, which both views share, go
  # with either DLL, as with every pair of such servers.
  expect_value "$TLB_KEY\\win64" "" "$MODULE_WIN"
  expect_value "HKCR\\CLSID\\$CLSID\\InprocServer32" "" "$MODULE_WIN"
  REG_WINE=wine expect_no_key "HKCR\\CLSID\\$CLSID"
  timeout 120 "$WINE" regsvr32 /s "$MODULE_WIN"
  check $? "regsvr32 again"
fi

echo "== regsvr32 /u"
timeout 120 "$WINE" regsvr32 /s /u "$MODULE_WIN"
check $? "regsvr32 /u $MODULE_WIN"
for key in "Kerfmarker.Kerfmark.1" "Kerfmarker.Kerfmark" "CLSID\\$CLSID" "AppID\\$LIBID" \
           "AppID\\Kerfmarker.DLL" "TypeLib\\$LIBID" "Interface\\$IID"; do
  expect_no_key "HKCR\\$key"
done
expect_key "HKCR\\CLSID"
expect_key "HKCR\\AppID"

echo "== regsvr32 /u with the ProgID keys already gone"
timeout 120 "$WINE" regsvr32 /s "$MODULE_WIN"
check $? "regsvr32 again"
"$WINE" reg delete "HKCR\\Kerfmarker.Kerfmark" /f >/dev/null 2>&1
"$WINE" reg delete "HKCR\\Kerfmarker.Kerfmark.1" /f >/dev/null 2>&1
timeout 120 "$WINE" regsvr32 /s /u "$MODULE_WIN"
check $? "regsvr32 /u succeeds"
expect_no_key "HKCR\\CLSID\\$CLSID"
expect_no_key "HKCR\\TypeLib\\$LIBID"

echo "windows lane $ARCH: $passed passed, $failed failed ($SECONDS s)"
[ "$failed" -eq 0 ]
