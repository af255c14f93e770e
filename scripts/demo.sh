#!/usr/bin/env bash
# Builds the component, makes a sample recording and opens it, printing
# what was prepared.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
mkdir -p build/demo
sample=build/demo/recording.mpg
ffmpeg -v error -y -f lavfi -i testsrc2=size=720x576:rate=25:duration=20 \
  -f lavfi -i sine=frequency=440:sample_rate=48000:duration=20 \
  -c:v mpeg2video -g 12 -bf 2 -b:v 4M -c:a mp2 -b:a 192k -f vob "$sample"
./build/host/kerfcut --info "$sample"
