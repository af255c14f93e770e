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
    ffmpeg -nostdin -v error -y "$@" "$cut/.partial-$name" && mv "$cut/.partial-$name" "$cut/$name"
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
make_seed no_streams.ffmeta $audio -f ffmetadata

# ---- type library: the one the build compiles, when it exists ----
typelib="$seeds/fuzz_typelib"
mkdir -p "$typelib"
find "$build" -name '*.tlb' -size -64k -exec cp {} "$typelib/" \; 2>/dev/null || true

# ---- registrar scripts: the ones in resources/ ----
registrar="$seeds/fuzz_registrar"
mkdir -p "$registrar"
find "$here/../resources" -name '*.rgs' -exec cp {} "$registrar/" \; 2>/dev/null || true
printf 'HKCR\n{\n\tNoRemove CLSID\n\t{\n\t\tForceRemove {00000000-0000-0000-0000-000000000001} = s '"'"'%%MODULE%%'"'"'\n\t\t{\n\t\t\tval ThreadingModel = s '"'"'Apartment'"'"'\n\t\t}\n\t}\n}\n' \
    >"$registrar/minimal.rgs"

# ---- dispatch: a few hand-made argument streams ----
dispatch="$seeds/fuzz_dispatch"
mkdir -p "$dispatch"
printf '\x00' >"$dispatch/empty"
printf 'Progress\x00\x02\x00' >"$dispatch/progress"
printf 'Open\x00\x01\x01\x08xy\x00' >"$dispatch/open"

# Regression inputs found earlier join the seeds.
for dir in "$here"/regressions/*/; do
    [ -d "$dir" ] || continue
    target=$(basename "$dir")
    mkdir -p "$seeds/$target"
    cp "$dir"* "$seeds/$target/" 2>/dev/null || true
done
ls -l "$cut" >&2
