#!/bin/bash
# Cuts a fixed set of test fixtures with kerfcut and prints one md5 per
# output, so that a restructuring can be checked to change no byte:
#   scripts/same-outputs.sh KERFCUT FIXTURE_DIR > before.txt
#   ... change the code, rebuild ...
#   scripts/same-outputs.sh KERFCUT FIXTURE_DIR | diff before.txt -
# FIXTURE_DIR is a build's tests/tmp folder (the files the test suite makes)
# or a copy of the files named below. The Matroska muxer writes random
# identifiers into every file, so a Matroska output is judged by the md5 of
# its packets and their times (framemd5 of a stream copy) instead.
set -euo pipefail
kerfcut=${1:?kerfcut path}
fixtures=${2:?fixture folder}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# input | cuts  (cuts fall inside groups of pictures, so cut-ins re-encode)
cases=(
  "PsMpeg2Bf0Gop15.mpg|--cut 1.3-2.7"
  "PsMpeg2ManyCuts.mpg|--cut 0.5-1.1 --cut 2.2-3.05 --cut 4.1-5.3 --cut 7.2-"
  "TsMpeg2FieldCoded.ts|--cut 1.3-2.7"
  "TsMpeg2Bf3Gop100Closed.ts|--cut 0-1.7 --cut 3.1-4.4"
  "AviMpeg4Bf2.avi|--cut 1.3-2.7"
  "foreign_ffmpeg_mpeg4_bf2.mkv|--cut 1.3-2.7 --cut 4-4.5"
  "avsync_mov_mp2_to_mp3.mov|--cut 3.3-7.9 --cut 12.1-15"
  "avsync_ts_mp2_ac3_aac_mp3.ts|--cut 2.1-6.3"
  "avsync_mp4_aac.mp4|--cut 5.5-9.25"
  # long deletions, which a cut seeks over
  "skip_TsMpeg2Mp2.ts|--cut 2.3-20.7 --cut 24.1-35.5"
  "skip_PsMpeg2Mp2.mpg|--cut 2.3-20.7 --cut 24.1-35.5"
  "skip_TsLongGroupsFromTheStart.ts|--cut 0-50.1"
  "skip_AviMpeg4Mp3.avi|--cut 5.3-27.7"
)
for entry in "${cases[@]}"; do
  input=${entry%%|*}
  read -r -a cuts <<< "${entry#*|}"
  output="$out/cut_$input"
  if "$kerfcut" --quiet "${cuts[@]}" "$fixtures/$input" "$output" > "$out/log" 2>&1; then
    if [[ $input == *.mkv ]]; then
      sum=$(ffmpeg -v error -i "$output" -map 0 -c copy -f framemd5 - | md5sum)
    else
      sum=$(md5sum < "$output")
    fi
    echo "${sum%% *}  $input ${entry#*|}"
  else
    echo "FAILED($?)  $input ${entry#*|}"
  fi
done
