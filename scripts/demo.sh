#!/usr/bin/env bash
# Builds the component, makes a sample recording with two "commercials" and
# cuts them out with kerfcut, then shows what came out.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
mkdir -p build/demo
sample=build/demo/recording.mpg
cut=build/demo/recording-cut.mpg
ffmpeg -nostdin -v error -y -threads 1 -f lavfi -i testsrc2=size=720x576:rate=25:duration=30 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=30 \
  -threads 1 -c:v mpeg2video -g 12 -bf 2 -b:v 4M -c:a mp2 -b:a 192k -f vob "$sample"

./build/host/kerfcut --info "$sample"
echo
echo "Cutting 5.3-9.7 s and 18.1-22.45 s out of $sample ..."
./build/host/kerfcut --cut 5.3-9.7 --cut 18.1-22.45 "$sample" "$cut"
echo
echo "Result ($cut), as ffprobe reads it:"
ffprobe -v error -show_entries format=format_name,duration:stream=index,codec_name,duration \
  -of compact "$cut" | sed -e '/^$/d' -e 's/|side_data|$//'
echo "Decoding errors: $(ffmpeg -nostdin -v error -i "$cut" -f null - 2>&1 | wc -l)"
