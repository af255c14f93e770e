#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets with the ffmpeg command and the
# build's own outputs. Nothing here is committed: seeds are made at run time.
#   fuzz/make_seeds.sh BUILD_DIR SEED_DIR
# SEED_DIR/<target>/ receives the seeds of each target.
set -euo pipefail
build=${1:?build directory}
seeds=${2:?seed directory}
here=$(cd "$(dirname "$0")" && pwd)

# ---- cut run: a tiny file of every container the tests make ----
cut="$seeds/fuzz_cut_run"
mkdir -p "$cut"
video="-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.8"
audio="-f lavfi -i sine=frequency=440:sample_rate=32000:duration=0.8"
srt="$seeds/caption.srt"
printf '1\n00:00:00,000 --> 00:00:00,500\nA\n' >"$srt"
make_seed() {  # name, ffmpeg arguments before the output
    local name=$1
    shift
    [ -s "$cut/$name" ] && return 0
    ffmpeg -nostdin -v error -y -threads 1 "$@" -threads 1 "$cut/.partial-$name" && mv "$cut/.partial-$name" "$cut/$name"
}
make_seed ps_mpeg2.mpg $video $audio -c:v mpeg2video -g 6 -bf 2 -q:v 10 -c:a mp2 -b:a 32k -f vob
make_seed ps_mpeg1.mpg $video $audio -c:v mpeg1video -g 6 -q:v 10 -c:a mp2 -b:a 32k -f mpeg
make_seed ts_mpeg2.ts $video $audio -map 0:v -map 1:a -map 1:a -c:v mpeg2video -g 6 -bf 2 -q:v 10 \
    -c:a:0 mp2 -c:a:1 ac3 -b:a 32k
make_seed avi_mpeg4.avi $video $audio -c:v mpeg4 -g 6 -bf 2 -q:v 10 -c:a libmp3lame -b:a 32k
make_seed mov_mpeg4_mp2.mov $video $audio -c:v mpeg4 -g 6 -bf 2 -q:v 10 -c:a mp2 -b:a 32k
make_seed mp4_mpeg4_mp2.mp4 $video $audio -c:v mpeg4 -g 6 -q:v 10 -c:a mp2 -b:a 32k
make_seed aac.m4a $audio -c:a aac -b:a 16k
make_seed audio.mp2 $audio -c:a mp2 -b:a 32k
make_seed two_audio.mka $audio -map 0:a -map 0:a -c:a mp2 -b:a 32k
make_seed subtitled.mkv $video $audio -i "$srt" -map 0 -map 1 -map 2 -c:v mpeg4 -g 6 -q:v 10 \
    -c:a mp2 -b:a 32k -c:s ass
make_seed h264.mp4 $video -c:v libx264 -g 6 -preset ultrafast -crf 40
# I pictures with recovery points and leading B pictures: copying resumes at
# them.
make_seed h264_open_gop.ts $video $audio -c:v libx264 -g 6 -bf 3 -x264-params open-gop=1 -preset ultrafast \
    -crf 40 -c:a mp2 -b:a 32k
make_seed mjpeg.avi $video $audio -c:v mjpeg -q:v 20 -c:a mp2 -b:a 32k
make_seed no_streams.ffmeta $audio -f ffmetadata

# ---- type library: the project's IDL files compiled for both system kinds,
# and the standard OLE library they import ----
typelib="$seeds/fuzz_typelib"
mkdir -p "$typelib"
stdole=$(ls /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/stdole2.tlb \
             /usr/lib/wine/x86_64-windows/stdole2.tlb 2>/dev/null | head -1 || true)
if [ -n "$stdole" ] && command -v x86_64-w64-mingw32-widl >/dev/null; then
    cp "$stdole" "$typelib/stdole2.tlb"
    for idl in "$here/../resources/kerfmarker.idl" "$here/../tests/platform/data/typelib_sample.idl"; do
        [ -f "$idl" ] || continue
        for kind in win32 win64; do
            x86_64-w64-mingw32-widl --$kind -t -I "$here/../resources" -L "$(dirname "$stdole")" \
                -o "$typelib/$(basename "$idl" .idl)_$kind.tlb" "$idl" ||
                echo "widl could not compile $idl ($kind)" >&2
        done
    done
else
    echo "no widl or stdole2.tlb: the type-library target starts without seeds" >&2
fi

# ---- registrar scripts: the module's own, and one with every construct ----
registrar="$seeds/fuzz_registrar"
mkdir -p "$registrar"
cp "$here/../resources/"*.rgs "$registrar/" 2>/dev/null || true
cat >"$registrar/every_construct.rgs" <<'SCRIPT'
HKCR
{
	Kerf.Fuzz.1 = s 'Fuzzed ''object'' at 100%%'
	{
		CLSID = s '%CLSID%'
	}
	NoRemove CLSID
	{
		ForceRemove %CLSID% = s '%FriendlyName%'
		{
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
			}
			val AppID = s '%APPID%'
			val Flags = d '0x20'
			val Count = d 42
			val Blob = b 00FF10ab
			val Path = e '%%SystemRoot%%\kerf'
			Delete Stale
		}
	}
}
HKEY_CURRENT_USER
{
	NoRemove Software { ForceRemove Kerf { val Empty = s '' } }
}
SCRIPT

# ---- dispatch: the fuzz target reads its calls from the bytes; a few
# arbitrary starts ----
dispatch="$seeds/fuzz_dispatch"
mkdir -p "$dispatch"
for i in 0 1 2 3 4 5 6 7; do
    head -c 64 /dev/urandom >"$dispatch/random$i"
done
printf 'Open\0Save\0Close\0Progress\0Duration\0Format\0FileIn\0get_Progress' >"$dispatch/names"

# Regression inputs found earlier join the seeds.
for dir in "$here"/regressions/*/; do
    [ -d "$dir" ] || continue
    target=$(basename "$dir")
    mkdir -p "$seeds/$target"
    cp "$dir"* "$seeds/$target/" 2>/dev/null || true
done
ls -l "$cut" >&2
