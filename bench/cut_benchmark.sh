#!/usr/bin/env bash
# Speed and memory of a cut, as ratios against a plain copy of the file and
# against ffmpeg's stream-copy cut of the same kept segments, in one run.
#   bash bench/cut_benchmark.sh [BUILD_DIR] [MINUTES]
# The sample (720x576 MPEG-2 + MP2 program stream) is made once and kept.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
minutes=${2:-10}
seconds=$((minutes * 60))
work="$build/bench"
mkdir -p "$work"
sample="$work/sample-${minutes}min.mpg"
kerfcut="$build/host/kerfcut"
[ -x "$kerfcut" ] || { echo "build kerfcut first ($kerfcut)" >&2; exit 1; }

if [ ! -s "$sample" ]; then
  echo "making a ${minutes}-minute sample (once)..." >&2
  # An explicit encoder thread count: the same sample on every machine.
  ffmpeg -nostdin -v error -y -threads 4 -f lavfi -i "testsrc2=size=720x576:rate=25:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
    -threads 4 -c:v mpeg2video -g 12 -bf 2 -b:v 5M -maxrate 8M -bufsize 1835k -c:a mp2 -b:a 192k \
    -f vob "$sample.partial" 2>"$work/sample.log"
  mv "$sample.partial" "$sample"
fi

# Three deleted intervals, each starting and ending between key frames.
scale=$(python3 -c "print($seconds / 600)")
read -r c1a c1b c2a c2b c3a c3b < <(python3 -c "
s=$scale
print(*(round(x*s,2) for x in (61.3, 125.7, 240.1, 301.9, 450.5, 512.3)))")
cuts=(--cut "$c1a-$c1b" --cut "$c2a-$c2b" --cut "$c3a-$c3b")

# ffmpeg's stream-copy cut: one piece per kept segment, joined by the concat demuxer.
ffmpeg_cut() {
  local list="$work/pieces.txt" i=0 start=0
  : >"$list"
  for range in "$c1a $c1b" "$c2a $c2b" "$c3a $c3b" "END"; do
    local end next
    if [ "$range" = END ]; then end=$seconds; else read -r end next <<<"$range"; fi
    ffmpeg -nostdin -v error -y -ss "$start" -to "$end" -i "$sample" -c copy -f vob "$work/piece$i.mpg" \
      2>>"$work/ffmpeg-cut.log"
    echo "file '$(realpath "$work/piece$i.mpg")'" >>"$list"
    i=$((i + 1))
    [ "$range" = END ] || start=$next
  done
  ffmpeg -nostdin -v error -y -f concat -safe 0 -i "$list" -c copy -f vob "$work/ffmpeg-cut.mpg" \
    2>>"$work/ffmpeg-cut.log"
}
export -f ffmpeg_cut
# The muxer's complaints about ffmpeg's own cut go to a log, not the screen.
export work sample seconds c1a c1b c2a c2b c3a c3b

cat "$sample" >/dev/null  # in page cache for every contender
measure() { python3 bench/measure.py "$@"; }
read -r cp_time cp_rss < <(measure cp "$sample" "$work/copy.mpg")
read -r ff_time ff_rss < <(measure bash -c ffmpeg_cut)
read -r kc_time kc_rss < <(measure "$kerfcut" --quiet "${cuts[@]}" "$sample" "$work/kerfcut.mpg")

python3 - "$cp_time" "$ff_time" "$kc_time" "$cp_rss" "$ff_rss" "$kc_rss" <<'PY'
import sys
cp, ff, kc, cp_rss, ff_rss, kc_rss = map(float, sys.argv[1:])
print(f"{'':24}{'wall s':>10}{'peak RSS MB':>14}")
print(f"{'cp':24}{cp:10.2f}{cp_rss:14.1f}")
print(f"{'ffmpeg stream-copy cut':24}{ff:10.2f}{ff_rss:14.1f}")
print(f"{'kerfcut':24}{kc:10.2f}{kc_rss:14.1f}")
print(f"kerfcut / cp:                {kc / cp:6.2f}x   (goal <= 3x)")
print(f"kerfcut / ffmpeg copy cut:   {kc / ff:6.2f}x   (goal <= 1x)")
print(f"kerfcut peak RSS:            {kc_rss:6.1f} MB (goal < 64 MB)")
PY
