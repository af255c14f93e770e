#!/usr/bin/env bash
# One Windows lane: builds kerfmarker.dll, kerfhost.exe and kerfcut.exe for
# one architecture (windows/build.sh), checks the DLL's form (PE type,
# exports, imports), then, in a fresh throw-away Wine prefix of that
# architecture, drives it as a Windows user would: regsvr32, the registry,
# VBScript and JScript under cscript, the native host and kerfcut.exe
# cutting fixtures (judged here by ffprobe and ffmpeg), a Unicode file name,
# kerfcut.exe's messages, exit statuses and progress bar, regsvr32 /u.
# Exits non-zero when anything fails.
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
BUILD_LOG="$(mktemp)"
bash "$ROOT/windows/build.sh" "$ARCH" "$BUILD" >"$BUILD_LOG" 2>&1 ||
  { tail -30 "$BUILD_LOG"; rm -f "$BUILD_LOG"; echo "windows lane $ARCH: build failed"; exit 1; }
grep -E '^build-ffmpeg.sh: (([a-z0-9]+ )?built|cached)' "$BUILD_LOG"
rm -f "$BUILD_LOG"
echo "== built for $ARCH in $SECONDS s"
BUILD="$(cd "$BUILD" && pwd)"

LANE="$BUILD/lane"
rm -rf "$LANE"
mkdir -p "$LANE"
source "$ROOT/windows/lane-lib.sh"
use_prefix "$LANE/prefix"

echo "== the files ($ARCH)"
DLL="$BUILD/kerfmarker.dll"
HOST="$BUILD/kerfhost.exe"
KERFCUT="$BUILD/kerfcut.exe"
check_equal "$("$TRIPLE-objdump" -f "$DLL" | sed -n 's/.*file format //p')" "$PE_FORMAT" "kerfmarker.dll is $PE_FORMAT"
check_equal "$("$TRIPLE-objdump" -f "$HOST" | sed -n 's/.*file format //p')" "$PE_FORMAT" "kerfhost.exe is $PE_FORMAT"
check_equal "$("$TRIPLE-objdump" -f "$KERFCUT" | sed -n 's/.*file format //p')" "$PE_FORMAT" "kerfcut.exe is $PE_FORMAT"
exports="$("$TRIPLE-objdump" -p "$DLL" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
           sed -n 's/^\s*\[ *[0-9]*\] \([A-Za-z_][A-Za-z0-9_@]*\)$/\1/p' | sort | tr '\n' ' ')"
check_equal "$exports" "DllCanUnloadNow DllGetClassObject DllMain DllRegisterServer DllUnregisterServer " \
  "exactly the five exports"
# Only the system's own DLLs: the C/C++ runtimes are linked in.
for file in "$DLL" "$KERFCUT"; do
  imports="$("$TRIPLE-objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')"
  foreign="$(tr ' ' '\n' <<<"$imports" |
             grep -vxE '(kernel32|user32|advapi32|ole32|oleaut32|shell32|shlwapi|bcrypt|msvcrt|api-ms-win-crt-[a-z0-9-]+|ucrtbase)\.dll|')"
  check "$([ -z "$foreign" ]; echo $?)" "$(basename "$file") imports system DLLs only ($imports)" "also $foreign"
done

echo "== prefix ($WINEARCH)"
make_prefix

echo "== fixtures"
# An MPEG-2 program stream with B-frames, an MPEG-4 mov whose MP2 audio
# the component converts to MP3, the same in mp4 (whose reader calls MP2
# mp3), an MPEG-2 transport stream as broadcast recordings come.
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


MODULE_WIN="$(winpath "$DLL")"


echo "== host before registration"
timeout 120 "$WINE" "$HOST" unregistered "$MODULE_WIN" >"$LANE/host-unregistered.log" 2>&1
add_closing_line "$LANE/host-unregistered.log" "host before registration"
# What kerfcut.exe says when no DLL of its bitness is registered.
expect_run 1 "kerfcut: cannot load the component: the component is not registered for" \
  "kerfcut.exe before registration" "$KERFCUT" --cut 1-2 "$(winpath "$PS")" "$(winpath "$LANE/never.mpg")"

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

echo "== kerfcut.exe (CoCreateInstance with the ProgID)"
# The same cut as the host's, from the command line.
for input in "$PS" "$MOV" "$MP4" "$TS" "$UNICODE"; do
  output="${input%.*} (kerfcut).${input##*.}"
  outputs+=("$input" "$output")
  expect_run 0 "" "kerfcut.exe --cut 1-2 $(basename "$input")" \
    "$KERFCUT" --cut 1-2 "$(winpath "$input")" "$(winpath "$output")"
done
expect_run 0 "input:     $(winpath "$UNICODE")" "kerfcut.exe --info on a Unicode name" \
  "$KERFCUT" --info "$(winpath "$UNICODE")"
# A cut list under a Unicode name: read by the C runtime, in UTF-8 by the
# manifest's code page.
printf '1.0 2.0 0\n' >"$LANE/Schnitt – 日本.edl"
listed="$(timeout 120 "$WINE" "$KERFCUT" --list-cuts --edl "$(winpath "$LANE/Schnitt – 日本.edl")" \
            "$(winpath "$UNICODE")" 2>&1 | tr -d '\r')"
check "$(grep -q 'frames 25 - 50 (25 frames)' <<<"$listed"; echo $?)" \
  "kerfcut.exe --list-cuts --edl with a Unicode name: the interval in frames" "$listed"
expect_run 1 "kerfcut: cannot open '$(winpath "$LANE/absent.mpg")': No such file or directory" \
  "kerfcut.exe on a missing input" "$KERFCUT" --cut 1-2 "$(winpath "$LANE/absent.mpg")" "$(winpath "$LANE/x.mpg")"
expect_run 2 "kerfcut: bad interval '1-x'" "kerfcut.exe on a bad interval" \
  "$KERFCUT" --cut 1-x "$(winpath "$PS")" "$(winpath "$LANE/x.mpg")"
# The progress bar: in a console (Wine makes one of a terminal), not in a
# file, and never any of the component's own media-library notices.
bar="$(script -qec "$(printf '%q ' timeout 120 "$WINE" "$KERFCUT" --cut 1-2 "$(winpath "$PS")" \
                        "$(winpath "$LANE/console.mpg")")" /dev/null </dev/null 2>&1 |
       sed 's/\x1b\[[?0-9;]*[A-Za-z]//g' | tr '\r' '\n')"
check "$(grep -q '\] 100%  .* of .* left' <<<"$bar"; echo $?)" "kerfcut.exe draws its progress bar in a console" \
  "$(tail -3 <<<"$bar")"
check "$(grep -q '@ 0x\|@ [0-9a-f]\{8\}\]' <<<"$bar"; [ $? -ne 0 ]; echo $?)" \
  "no notice of the media library reaches the console" "$(grep '@' <<<"$bar" | head -2)"
timeout 120 "$WINE" "$KERFCUT" --cut 1-2 "$(winpath "$PS")" "$(winpath "$LANE/file.mpg")" 2>"$LANE/kerfcut-stderr.log"
check "$([ $? -eq 0 ] && [ ! -s "$LANE/kerfcut-stderr.log" ]; echo $?)" \
  "kerfcut.exe prints nothing to a file" "$(head -c 300 "$LANE/kerfcut-stderr.log")"

echo "== kerfcut.exe --preview (libswscale and the PNG encoder)"
SHEET="$LANE/sheet.png"
expect_run 0 "" "kerfcut.exe --preview" "$KERFCUT" --preview "$(winpath "$SHEET")" --cut 1-2 "$(winpath "$PS")"
check_equal "$(stream_field "$SHEET" codec_name)" "png " "the preview sheet is a PNG"
errors="$(decode_errors "$SHEET")"
check "$([ -s "$SHEET" ] && [ -z "$errors" ]; echo $?)" "the preview sheet decodes without a message" "$errors"

echo "== H.264, HEVC and their audio tracks in the media library of the DLL and kerfcut.exe"
# x264 and x265 as broadcasts, cameras and downloads use them, with the
# audio that comes beside them: AAC as ADTS in TS, as LATM (DVB) and raw
# in MP4/Matroska, E-AC-3, AC-3, DTS, Opus, FLAC, MP3. codec_check.exe
# decodes every stream with the Windows build's FFmpeg: as many frames as
# ffprobe decodes on Linux, and no decoder message. The audio beside
# MPEG-2 video is cut too.
X264=(-c:v libx264 -preset veryfast -bf 2 -g 12)
X265=(-c:v libx265 -preset veryfast -g 12 -x265-params pools=none:frame-threads=1:log-level=error)
MPEG2=(-c:v mpeg2video -bf 2 -g 12 -q:v 4)
TRACKS=(-map 0:v -map 1:a -map 1:a -map 1:a -map 1:a -strict -2)
make_coded_fixture "$LANE/h264_aac.mkv" "${X264[@]}" -c:a aac
make_coded_fixture "$LANE/hevc_eac3.mkv" "${X265[@]}" -c:a eac3
make_coded_fixture "$LANE/h264_adts.ts" "${X264[@]}" -c:a aac
make_coded_fixture "$LANE/hevc_latm.ts" "${X265[@]}" -c:a aac -mpegts_flags latm
make_coded_fixture "$LANE/h264_aac.mp4" "${X264[@]}" -c:a aac
make_coded_fixture "$LANE/hevc_ac3.mp4" "${X265[@]}" -tag:v hvc1 -c:a ac3
make_coded_fixture "$LANE/h264_tracks.mkv" "${TRACKS[@]}" "${X264[@]}" \
  -c:a:0 dca -c:a:1 libopus -c:a:2 flac -c:a:3 libmp3lame
# The same audio beside MPEG-2 video, which the component cuts today.
AUDIO_MKV="$LANE/mpeg2_tracks.mkv"
LATM_TS="$LANE/mpeg2_latm.ts"
make_coded_fixture "$AUDIO_MKV" "${TRACKS[@]}" -map 1:a "${MPEG2[@]}" \
  -c:a:0 aac -c:a:1 eac3 -c:a:2 dca -c:a:3 libopus -c:a:4 flac
make_coded_fixture "$LATM_TS" "${MPEG2[@]}" -c:a aac -mpegts_flags latm
for input in "$LANE"/h264_* "$LANE"/hevc_* "$AUDIO_MKV" "$LATM_TS"; do
  name="$(basename "$input")"
  read -ra codecs <<<"$(stream_field "$input" codec_name)"
  read -ra frames <<<"$(stream_field "$input" nb_read_frames)"
  expected="$(for i in "${!codecs[@]}"; do echo "stream $i: ${codecs[i]} ${frames[i]}"; done)"
  # Its own exit status, not that of a pipe after it.
  timeout 120 "$WINE" "$BUILD/codec_check.exe" "$(winpath "$input")" >"$LANE/decoded.txt" 2>"$LANE/decode.log"
  status=$?
  decoded="$(tr -d '\r' <"$LANE/decoded.txt")"
  check "$([ $status -eq 0 ] && [ ! -s "$LANE/decode.log" ] && [ "$decoded" = "$expected" ]; echo $?)" \
    "[$name] codec_check.exe decodes every frame ffprobe does ($(tr '\n' ' ' <<<"$decoded"))" \
    "exit status $status; expected '$(tr '\n' ' ' <<<"$expected")', $(head -c 300 "$LANE/decode.log")"
  # kerfcut.exe names every stream, or, where the component's own rule
  # still refuses to cut the video codec, gives that rule as the reason:
  # never a stream or format this build cannot read.
  info="$(timeout 120 "$WINE" "$KERFCUT" --info "$(winpath "$input")" 2>&1 | tr -d '\r')"
  listed="$(sed -n 's/^stream [0-9]*: *[a-z]* *\([a-z0-9_]*\) .*/\1/p' <<<"$info" | tr '\n' ' ')"
  check "$([ "$listed" = "$(stream_field "$input" codec_name)" ] ||
           grep -q 'video cannot be cut at non-key frames yet$' <<<"$info"; echo $?)" \
    "[$name] kerfcut.exe --info: $(tail -1 <<<"$info")" "$info"
done
# The encoders a cut-in of H.264 or HEVC re-encodes with.
for encoder in libx264 libx265; do
  expect_run 0 "$encoder: 25 pictures" "codec_check.exe --encode $encoder" \
    "$BUILD/codec_check.exe" --encode "$encoder"
done
for input in "$AUDIO_MKV" "$LATM_TS"; do
  output="${input%.*} (kerfcut).${input##*.}"
  outputs+=("$input" "$output")
  expect_run 0 "" "kerfcut.exe --cut 1-2 $(basename "$input")" \
    "$KERFCUT" --cut 1-2 "$(winpath "$input")" "$(winpath "$output")"
done

echo "== kerfcut.exe stopped by SIGINT"
# Wine hands SIGINT to the console's handlers, as Windows does Ctrl+C. A
# 300 s mov, whose MP2 audio is re-encoded all along, keeps the cut busy
# for seconds; the signal comes once the output has begun.
LONG="$LANE/long_input.mov"
STOPPED="$LANE/stopped.mov"
FIXTURE_SECONDS=300 FIXTURE_SIZE=160x120 make_fixture "$LONG" -c:v mpeg4
"$WINE" "$KERFCUT" --cut 1-2 "$(winpath "$LONG")" "$(winpath "$STOPPED")" >"$LANE/stopped.log" 2>&1 &
cut_pid=$!
# kerfcut writes beside the output, under a hidden temporary name, until
# the run ends.
started() { compgen -G "$LANE/.stopped.mov.kerfcut-*" >/dev/null && [ -s "$(compgen -G "$LANE/.stopped.mov.kerfcut-*" | head -1)" ]; }
for ((i = 0; i < 200; i++)); do started && break; sleep 0.1; done
kill -INT "$cut_pid"
wait "$cut_pid"
check_equal "$?" 130 "kerfcut.exe stopped by SIGINT: exit status 130"
stopped_message="$(tr -d '\r' <"$LANE/stopped.log")"
check "$(grep -q "^kerfcut: interrupted by SIGINT: the cut was stopped and '.*' closed; it plays" \
           <<<"$stopped_message"; echo $?)" "kerfcut.exe says where it stopped" "$stopped_message"
errors="$(decode_errors "$STOPPED")"
check "$([ -s "$STOPPED" ] && [ -z "$errors" ]; echo $?)" \
  "[stopped by SIGINT] a readable file, no decoder message" "$errors"

echo "== the host's and kerfcut.exe's outputs, judged by ffprobe and ffmpeg"
for ((i = 0; i < ${#outputs[@]}; i += 2)); do
  judge_cut "${outputs[i]}" "${outputs[i + 1]}"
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
  X86_CUT="$LANE/lane_input (32-bit kerfcut).mpg"
  WINE=wine expect_run 0 "" "32-bit kerfcut.exe beside the 64-bit DLL" \
    "$KERF_X86_BUILD/kerfcut.exe" --cut 1-2 "$(winpath "$PS")" "$(winpath "$X86_CUT")"
  judge_cut "$PS" "$X86_CUT"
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
