#!/usr/bin/env bash
# Peak memory of a cut when one stream is sparse or ends early, against the
# same file without that stream, in one run:
#   bash bench/memory_benchmark.sh [BUILD_DIR] [MINUTES]
# - an MKV with two subtitle tracks holding one caption near the start and
#   one near the end, against the MKV without them;
# - a TS whose audio ends after 5 s, against the TS without audio.
# Each figure is the peak RSS of the kerfcut child (getrusage, see
# measure.py). The samples (720x576 MPEG-2, 6 Mbit/s) are made once and kept.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
minutes=${2:-3}
seconds=$((minutes * 60))
work="$build/bench"
mkdir -p "$work"
kerfcut="$build/host/kerfcut"
[ -x "$kerfcut" ] || { echo "build kerfcut first ($kerfcut)" >&2; exit 1; }

make_sample() {  # NAME FFMPEG_ARGS...
  local out="$work/$1"
  shift
  [ -s "$out" ] && return
  echo "making $(basename "$out") (once)..." >&2
  # Explicit thread counts: the same sample on every machine.
  ffmpeg -nostdin -v error -y -threads 4 "$@" "$out.partial.${out##*.}" 2>>"$work/memory-sample.log"
  mv "$out.partial.${out##*.}" "$out"
}

video=(-f lavfi -i "testsrc2=size=720x576:rate=25:duration=$seconds")
audio=(-f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds")
encode=(-threads 4 -c:v mpeg2video -g 12 -bf 2 -b:v 6M -maxrate 8M -bufsize 1835k -c:a mp2 -b:a 192k)

captions="$work/memory-captions-${minutes}min.srt"
printf '1\n00:00:01,000 --> 00:00:03,000\nfirst\n\n2\n%s --> %s\nlast\n\n' \
  "$(date -u -d @$((seconds - 10)) +%H:%M:%S),000" "$(date -u -d @$((seconds - 8)) +%H:%M:%S),000" \
  >"$captions"

make_sample "memory-plain-${minutes}min.mkv" "${video[@]}" "${audio[@]}" "${encode[@]}"
make_sample "memory-sparse-${minutes}min.mkv" -i "$work/memory-plain-${minutes}min.mkv" \
  -i "$captions" -i "$captions" -map 0 -map 1 -map 2 -c:v copy -c:a copy -c:s srt
make_sample "memory-audio-5s-${minutes}min.ts" "${video[@]}" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=5" "${encode[@]}"
make_sample "memory-noaudio-${minutes}min.ts" -i "$work/memory-audio-5s-${minutes}min.ts" \
  -map 0:v -c copy

# One cut in the middle: [1/3, 1/2) of the length.
cut=(--cut "$((seconds / 3))-$((seconds / 2))")
peak() {  # INPUT OUTPUT -> peak RSS MB
  local time rss
  read -r time rss < <(python3 bench/measure.py "$kerfcut" --quiet "${cut[@]}" "$1" "$2")
  echo "$rss"
}
for f in plain sparse; do
  read -r "mkv_$f" < <(peak "$work/memory-$f-${minutes}min.mkv" "$work/memory-out-$f.mkv")
done
for f in noaudio audio-5s; do
  read -r "ts_${f//-/_}" < <(peak "$work/memory-$f-${minutes}min.ts" "$work/memory-out-$f.ts")
done

python3 - "$minutes" "$mkv_plain" "$mkv_sparse" "$ts_noaudio" "$ts_audio_5s" <<'PY'
import sys
minutes = sys.argv[1]
mkv_plain, mkv_sparse, ts_noaudio, ts_audio = map(float, sys.argv[2:])
print(f"peak RSS of kerfcut, {minutes}-minute 720x576 samples (MB)")
print(f"{'':36}{'without':>10}{'with':>10}{'with - without':>16}")
print(f"{'MKV, two sparse subtitle tracks':36}{mkv_plain:10.1f}{mkv_sparse:10.1f}"
      f"{mkv_sparse - mkv_plain:16.1f}")
print(f"{'TS, audio ending at 5 s':36}{ts_noaudio:10.1f}{ts_audio:10.1f}{ts_audio - ts_noaudio:16.1f}")
print("goal: with - without within a few MB, whatever the length")
PY
