#!/usr/bin/env bash
# Cross-builds static LAME and FFmpeg libraries for Windows from Debian's
# own source packages (apt-get source ffmpeg lame), with just the
# demuxers, muxers, codecs and parsers the component reaches.
#
# Usage: windows/build-ffmpeg.sh <triple>     (i686-w64-mingw32 or x86_64-w64-mingw32)
# Prints the prefix that holds include/ and lib/ (with pkg-config files)
# as its last line.
#
# The result is cached outside the work tree, in $KERF_CACHE_DIR (default
# /var/cache/kerfmarker when writable, else ~/.cache/kerfmarker), under a
# key made of the source package versions, the configure lines, the target
# and the compiler's version: a second run on the same machine reuses it,
# a change to any of these builds afresh. Needs windows/install-deps.sh.
set -euo pipefail

TRIPLE="${1:?usage: build-ffmpeg.sh i686-w64-mingw32|x86_64-w64-mingw32}"
case "$TRIPLE" in
  i686-w64-mingw32) ARCH=x86 ;;
  x86_64-w64-mingw32) ARCH=x86_64 ;;
  *) echo "build-ffmpeg.sh: unknown target $TRIPLE" >&2; exit 2 ;;
esac
JOBS="${KERF_JOBS:-$(nproc)}"

default_cache() {
  if mkdir -p /var/cache/kerfmarker 2>/dev/null && [ -w /var/cache/kerfmarker ]; then
    echo /var/cache/kerfmarker
  else
    echo "$HOME/.cache/kerfmarker"
  fi
}
CACHE="${KERF_CACHE_DIR:-$(default_cache)}"
mkdir -p "$CACHE/sources"

# The source packages apt-get source would fetch now, as name_version.
source_version() {  # package
  apt-get source --print-uris "$1" 2>/dev/null |
    sed -n "s/^'[^']*' \($1_[^ ]*\)\.dsc .*/\1/p" | head -1
}
FFMPEG_SRC="$(source_version ffmpeg)"
LAME_SRC="$(source_version lame)"
[ -n "$FFMPEG_SRC" ] && [ -n "$LAME_SRC" ] ||
  { echo "build-ffmpeg.sh: no source packages (run windows/install-deps.sh)" >&2; exit 1; }

LAME_CONFIGURE=(--host="$TRIPLE" --enable-static --disable-shared --disable-frontend
                --disable-decoder --disable-gtktest --disable-dependency-tracking)

# The containers Open meets and the output containers it chooses (program
# and transport streams, the mov/mp4 family, AVI, Matroska, MPEG audio and
# AC-3 elementary streams), MPEG-1/2/4 video and MP2/MP3/AC-3 audio to
# decode, re-encode and parse, local files only.
DEMUXERS=mpegps,mpegts,mov,avi,matroska,mp3,ac3,mpegvideo,m4v
MUXERS=mpeg1system,mpeg1vcd,mpeg2dvd,mpeg2svcd,mpeg2vob,mpegts,mov,mp4,ipod,tgp,tg2,avi,matroska,mp2,mp3,ac3,mpeg1video,mpeg2video,m4v
DECODERS=mpeg1video,mpeg2video,mpeg4,mp1,mp1float,mp2,mp2float,mp3,mp3float,ac3,ac3_fixed
ENCODERS=mpeg1video,mpeg2video,mpeg4,mp2,libmp3lame,ac3
PARSERS=mpegvideo,mpeg4video,mpegaudio,ac3
FFMPEG_CONFIGURE=(--enable-cross-compile --cross-prefix="$TRIPLE-" --arch="$ARCH" --target-os=mingw32
                  --disable-everything --disable-programs --disable-doc --disable-network
                  --disable-autodetect --enable-w32threads --enable-libmp3lame
                  --disable-avdevice --disable-avfilter --disable-swscale --disable-postproc
                  --enable-static --disable-shared --pkg-config-flags=--static
                  --enable-demuxer="$DEMUXERS" --enable-muxer="$MUXERS"
                  --enable-decoder="$DECODERS" --enable-encoder="$ENCODERS"
                  --enable-parser="$PARSERS" --enable-protocol=file --enable-swresample)

KEY="$(printf '%s\n' "$TRIPLE" "$FFMPEG_SRC" "$LAME_SRC" "${LAME_CONFIGURE[*]}" \
         "${FFMPEG_CONFIGURE[*]}" "$("$TRIPLE-gcc" --version | head -1)" | sha256sum | cut -c1-16)"
PREFIX="$CACHE/ffmpeg-$TRIPLE-$KEY"
if [ -f "$PREFIX/.complete" ]; then
  echo "build-ffmpeg.sh: cached $FFMPEG_SRC + $LAME_SRC for $TRIPLE" >&2
  echo "$PREFIX"
  exit 0
fi

# The unpacked sources, fetched once per version; the lock keeps builds
# for the two targets, run at once, from fetching into each other's folder.
fetch_source() {  # package name_version
  local dir="$CACHE/sources/$2"
  (
    flock 9
    if [ ! -f "$dir/.complete" ]; then
      rm -rf "$dir"
      mkdir -p "$dir"
      (cd "$dir" && apt-get source -qq "$1" >&2)
      touch "$dir/.complete"
    fi
  ) 9>"$CACHE/sources/.lock"
  find "$dir" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -1
}
FFMPEG_DIR="$(fetch_source ffmpeg "$FFMPEG_SRC")"
LAME_DIR="$(fetch_source lame "$LAME_SRC")"

WORK="$(mktemp -d "$CACHE/build-$TRIPLE.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
STAGE="$WORK/prefix"
started=$SECONDS

echo "build-ffmpeg.sh: LAME ($LAME_SRC) for $TRIPLE" >&2
mkdir -p "$WORK/lame"
(cd "$WORK/lame" && "$LAME_DIR/configure" "${LAME_CONFIGURE[@]}" --prefix="$STAGE" >configure.log 2>&1 &&
  make -j"$JOBS" >make.log 2>&1 && make install >install.log 2>&1) ||
  { tail -30 "$WORK"/lame/*.log >&2; exit 1; }

echo "build-ffmpeg.sh: FFmpeg ($FFMPEG_SRC) for $TRIPLE" >&2
mkdir -p "$WORK/ffmpeg"
(cd "$WORK/ffmpeg" && "$FFMPEG_DIR/configure" "${FFMPEG_CONFIGURE[@]}" --prefix="$STAGE" \
   --extra-cflags="-I$STAGE/include" --extra-ldflags="-L$STAGE/lib" >configure.log 2>&1 &&
  make -j"$JOBS" >make.log 2>&1 && make install >install.log 2>&1) ||
  { tail -30 "$WORK"/ffmpeg/*.log "$WORK/ffmpeg/ffbuild/config.log" >&2 2>/dev/null; exit 1; }

# The pkg-config files name the staging folder; the cache entry is
# moved into place whole, so a killed build leaves nothing half-made.
grep -rl "$STAGE" "$STAGE/lib/pkgconfig" | xargs sed -i "s|$STAGE|$PREFIX|g"
rm -rf "$PREFIX"
mv "$STAGE" "$PREFIX"
touch "$PREFIX/.complete"
echo "build-ffmpeg.sh: built for $TRIPLE in $((SECONDS - started)) s" >&2
echo "$PREFIX"
