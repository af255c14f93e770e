# What the Windows lanes share (sourced by run-lane.sh and
# run-installer-lane.sh): the component's identifiers, a throw-away Wine
# prefix, the checks and their counts, registry queries, the fixtures and
# how a cut of them is judged here, by ffprobe and ffmpeg.
#
# The sourcing script sets WINE (the loader of the lane's own bitness) and
# WINEARCH before use_prefix.

CLSID="{AC9E61C3-134C-4479-83B9-DB12FBE8A69B}"
IID="{72B444B0-3554-4024-9FFF-EBF59F556443}"
LIBID="{37B9558A-888D-4B50-ACBD-560A862553B9}"

# Every Wine process of the lane: its own prefix, quiet, headless, no
# Mono/Gecko installers; UTF-8 arguments and file names. The prefix goes
# when the lane ends.
use_prefix() {  # folder
  LANE_PREFIX="$1"
  export WINEPREFIX="$LANE_PREFIX"
  export WINEARCH
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export LC_ALL=C.UTF-8
  unset DISPLAY WAYLAND_DISPLAY
  trap 'WINEPREFIX="$LANE_PREFIX" wineserver -k 2>/dev/null; rm -rf "$LANE_PREFIX"' EXIT
}

make_prefix() {
  local start=$SECONDS status
  timeout 300 wineboot -i >/dev/null 2>&1
  status=$?
  wineserver -w
  check $status "fresh $WINEARCH prefix in $((SECONDS - start)) s"
  # Keep the server up between the many short wine calls that follow; it
  # goes a minute after the last one even if the lane is killed.
  wineserver -p60
}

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

# Runs a Windows program and checks its exit status and the start of what
# it printed (stdout and stderr, without the carriage returns); an empty
# prefix means it prints nothing.
expect_run() {  # status text-prefix description program args...
  local status="$1" prefix="$2" what="$3"; shift 3
  local text got
  text="$(timeout 120 "$WINE" "$@" 2>&1 | tr -d '\r')"
  got=${PIPESTATUS[0]}
  local expected="'$prefix...'"
  [ -n "$prefix" ] || expected="nothing printed"
  check "$([ "$got" -eq "$status" ] &&
           if [ -z "$prefix" ]; then [ -z "$text" ]; else [ "${text#"$prefix"}" != "$text" ]; fi
           echo $?)" \
    "$what: exit $status, $expected" "exit $got, '$(head -3 <<<"$text")'"
}

# Prints the data of one REG_SZ value ("" for the default value), in the
# registry view of $REG_WINE's processes (default: the lane's own).
reg_value() {  # key name
  local args=(/ve) label="(Default)"
  [ -n "$2" ] && { args=(/v "$2"); label="$2"; }
  "${REG_WINE:-$WINE}" reg query "$1" "${args[@]}" 2>/dev/null | tr -d '\r' |
    sed -n "s/^    $label    REG_[A-Z_]*SZ    //p"
}
expect_value() {  # key name data
  check_equal "$(reg_value "$1" "$2")" "$3" "$1 ${2:-(default)} = $3${REG_WINE:+ (32-bit view)}"
}
expect_key() {  # key
  "${REG_WINE:-$WINE}" reg query "$1" >/dev/null 2>&1
  check $? "$1 exists${REG_WINE:+ in the 32-bit view}"
}
expect_no_key() {  # key
  "${REG_WINE:-$WINE}" reg query "$1" >/dev/null 2>&1
  check "$([ $? -ne 0 ]; echo $?)" "$1 is gone${REG_WINE:+ from the 32-bit view}"
}

# 4 s (FIXTURE_SECONDS) of 320x240 (FIXTURE_SIZE) at 25 pictures a
# second and a tone, with every codec and output option given (the codecs
# of H.264/HEVC recordings and their audio tracks, say).
make_coded_fixture() {  # file ffmpeg-output-options...
  local file="$1" seconds="${FIXTURE_SECONDS:-4}"; shift
  ffmpeg -nostdin -v error -y -threads 1 \
    -f lavfi -i "testsrc=size=${FIXTURE_SIZE:-320x240}:rate=25:duration=$seconds" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
    -threads 1 "$@" "$file"
  check $? "ffmpeg makes $(basename "$file")"
}
# The same with the given video codec, a key frame every 12 pictures (a
# cut at [1 s, 2 s) ends between two) and MP2 audio.
make_fixture() {  # file video-codec-options...
  local file="$1"; shift
  make_coded_fixture "$file" "$@" -g 12 -q:v 4 -c:a mp2 -b:a 128k
}

probe_format() { ffprobe -v error -show_entries format="$2" -of default=nw=1:nk=1 "$1"; }
# One field of every stream, in stream order (not repeated per program).
stream_field() {  # file field
  ffprobe -v error -count_frames -show_entries stream="$2" -of flat "$1" |
    sed -n "s/^streams\.stream\.[0-9]*\.$2=\"\(.*\)\"$/\1/p" | tr '\n' ' '
}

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

# An output the component wrote from input with [1 s, 2 s) deleted (or,
# with "whole", nothing deleted): ffprobe's length, codecs and picture
# count, and a silent decode.
judge_cut() {  # input output [whole]
  local input="$1" output="$2" deleted=1
  [ "${3:-}" = whole ] && deleted=0
  local label="[$(basename "$output")]" in_duration out_duration in_frames out_frames errors
  if [ ! -s "$output" ]; then
    check 1 "$label written"
    return
  fi
  in_duration="$(probe_format "$input" duration)"
  out_duration="$(probe_format "$output" duration)"
  check "$(awk -v a="$out_duration" -v b="$in_duration" -v c="$deleted" \
             'BEGIN { d = a - (b - c); exit !(d < 0.3 && d > -0.3) }'; echo $?)" \
    "$label ffprobe: $deleted s shorter than the input" "$out_duration vs $in_duration"
  check_equal "$(stream_field "$output" codec_name)" "$(expected_codecs "$input")" \
    "$label ffprobe: the streams and codecs"
  # 25 pictures a second: a cut takes 25 of the input's.
  in_frames="$(stream_field "$input" nb_read_frames | cut -d' ' -f1)"
  out_frames="$(stream_field "$output" nb_read_frames | cut -d' ' -f1)"
  local expected_frames=$((in_frames - 25 * deleted))
  check "$([ "${out_frames:-0}" -ge $((expected_frames - 1)) ] &&
           [ "${out_frames:-0}" -le $((expected_frames + 1)) ]; echo $?)" \
    "$label ffprobe: the pictures outside the cut" "$out_frames of $in_frames"
  errors="$(decode_errors "$output")"
  check "$([ -z "$errors" ]; echo $?)" "$label ffmpeg decodes it without a message" "$errors"
}
