#!/usr/bin/env bash
# Cross-builds static LAME, x264, x265 and FFmpeg libraries for Windows
# from Debian's own source packages (apt-get source ffmpeg lame x264 x265),
# with just the demuxers, muxers, codecs, parsers and bitstream filters the
# component and kerfcut reach. With x264 and x265 the result is GPL.
#
# Usage: windows/build-ffmpeg.sh <triple>     (i686-w64-mingw32 or x86_64-w64-mingw32)
# Prints the prefix that holds include/ and lib/ (with pkg-config files)
# as its last line.
#
# The result is cached outside the work tree, in $KERF_CACHE_DIR (default
# /var/cache/kerfmarker when writable, else ~/.cache/kerfmarker), under a
# key made of the source package versions, the configure lines, the target
# and the compiler's version: a second run on the same machine reuses it,
# a change to any of these builds afresh. Every make runs KERF_JOBS jobs
# (default: nproc). Needs windows/install-deps.sh.
set -euo pipefail

TRIPLE="${1:?usage: build-ffmpeg.sh i686-w64-mingw32|x86_64-w64-mingw32}"
case "$TRIPLE" in
  i686-w64-mingw32) ARCH=x86 ;;
  x86_64-w64-mingw32) ARCH=x86_64 ;;
  *) echo "build-ffmpeg.sh: unknown target $TRIPLE" >&2; exit 2 ;;
esac
JOBS="${KERF_JOBS:-$(nproc)}"
ROOT="$(cd "$(dirname "$0")/.." && pwd)"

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
X264_SRC="$(source_version x264)"
X265_SRC="$(source_version x265)"
[ -n "$FFMPEG_SRC" ] && [ -n "$LAME_SRC" ] && [ -n "$X264_SRC" ] && [ -n "$X265_SRC" ] ||
  { echo "build-ffmpeg.sh: no source packages (run windows/install-deps.sh)" >&2; exit 1; }

LAME_CONFIGURE=(--host="$TRIPLE" --enable-static --disable-shared --disable-frontend
                --disable-decoder --disable-gtktest --disable-dependency-tracking)
# The library alone, with its Windows threads and its assembly.
X264_CONFIGURE=(--host="$TRIPLE" --cross-prefix="$TRIPLE-" --enable-static --disable-cli
                --disable-opencl --disable-avs --disable-swscale --disable-lavf --disable-ffms
                --disable-gpac --disable-lsmash)
# 8-bit x265 (the build FFmpeg's libx265 wrapper takes by default), the
# static library alone; CMake with the project's toolchain file.
X265_CMAKE=(-DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/$TRIPLE.cmake" -DCMAKE_BUILD_TYPE=Release
            -DENABLE_SHARED=OFF -DENABLE_CLI=OFF -DENABLE_ASSEMBLY=ON)
# What x265.pc gives a static link: its C++ runtime. The list x265 writes
# also names -lgcc_s, the import library of the compiler's runtime DLL,
# which the component must not need.
X265_PRIVATE_LIBS="-lstdc++"

# The containers Open meets and the output containers it chooses (program
# and transport streams, the mov/mp4 family, AVI, Matroska, Ogg, and the
# elementary streams of the codecs below), MPEG-1/2/4, H.264 and HEVC
# video and MPEG audio, AC-3, E-AC-3, AAC (ADTS, LATM or raw), DTS, Opus
# and FLAC to decode and parse; MPEG-1/2/4, H.264 (x264) and HEVC (x265)
# video and MP2, MP3 and AC-3 audio to encode; PNG for kerfcut's preview
# sheet, scaled with libswscale. The bitstream filters are those the
# muxers insert (ADTS to raw AAC, length-prefixed to Annex B H.264/HEVC)
# and those a splice of H.264/HEVC or of packed MPEG-4 takes. Local files
# only.
DEMUXERS=mpegps,mpegts,mov,avi,matroska,ogg,mp3,ac3,eac3,aac,dts,flac,mpegvideo,m4v,h264,hevc
MUXERS=mpeg1system,mpeg1vcd,mpeg2dvd,mpeg2svcd,mpeg2vob,mpegts,mov,mp4,ipod,tgp,tg2,avi,matroska,matroska_audio,webm,ogg,mp2,mp3,ac3,eac3,adts,dts,flac,mpeg1video,mpeg2video,m4v,h264,hevc
DECODERS=mpeg1video,mpeg2video,mpeg4,h264,hevc,mp1,mp1float,mp2,mp2float,mp3,mp3float,ac3,ac3_fixed,eac3,aac,aac_fixed,aac_latm,dca,opus,flac
ENCODERS=mpeg1video,mpeg2video,mpeg4,libx264,libx265,mp2,libmp3lame,ac3,png
PARSERS=mpegvideo,mpeg4video,h264,hevc,mpegaudio,ac3,aac,aac_latm,dca,opus,flac
BSFS=aac_adtstoasc,h264_mp4toannexb,hevc_mp4toannexb,extract_extradata,h264_metadata,hevc_metadata,mpeg4_unpack_bframes
FFMPEG_CONFIGURE=(--enable-cross-compile --cross-prefix="$TRIPLE-" --arch="$ARCH" --target-os=mingw32
                  --disable-everything --disable-programs --disable-doc --disable-network
                  --disable-autodetect --enable-w32threads --enable-zlib
                  --enable-gpl --enable-libmp3lame --enable-libx264 --enable-libx265
                  --disable-avdevice --disable-avfilter --enable-swscale --disable-postproc
                  --enable-static --disable-shared --pkg-config=pkg-config --pkg-config-flags=--static
                  --enable-demuxer="$DEMUXERS" --enable-muxer="$MUXERS"
                  --enable-decoder="$DECODERS" --enable-encoder="$ENCODERS"
                  --enable-parser="$PARSERS" --enable-bsf="$BSFS"
                  --enable-protocol=file --enable-swresample)

# The toolchain file counts by its content, not by the checkout it is in.
KEY="$(printf '%s\n' "$TRIPLE" "$FFMPEG_SRC" "$LAME_SRC" "$X264_SRC" "$X265_SRC" \
         "${LAME_CONFIGURE[*]}" "${X264_CONFIGURE[*]}" "${X265_CMAKE[*]//"$ROOT"/}" \
         "$(cat "$ROOT/cmake/$TRIPLE.cmake" "$ROOT/cmake/mingw-w64.cmake")" "$X265_PRIVATE_LIBS" \
         "${FFMPEG_CONFIGURE[*]}" "$("$TRIPLE-gcc" --version | head -1)" | sha256sum | cut -c1-16)"
PREFIX="$CACHE/ffmpeg-$TRIPLE-$KEY"
if [ -f "$PREFIX/.complete" ]; then
  echo "build-ffmpeg.sh: cached $FFMPEG_SRC + $LAME_SRC + $X264_SRC + $X265_SRC for $TRIPLE" >&2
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
X264_DIR="$(fetch_source x264 "$X264_SRC")"
X265_DIR="$(fetch_source x265 "$X265_SRC")"

WORK="$(mktemp -d "$CACHE/build-$TRIPLE.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
STAGE="$WORK/prefix"
started=$SECONDS

# Runs one library's configure/make/install steps in its own folder of
# $WORK, logging each; on failure shows the logs' ends and stops. Prints
# how long it took, with the job count.
build_library() {  # name source-package-version command-to-eval
  local name="$1" started_at=$SECONDS
  echo "build-ffmpeg.sh: $name ($2) for $TRIPLE, $JOBS jobs" >&2
  mkdir -p "$WORK/$name"
  (cd "$WORK/$name" && eval "$3") ||
    { tail -30 "$WORK/$name"/*.log "$WORK/$name"/ffbuild/config.log >&2 2>/dev/null; exit 1; }
  echo "build-ffmpeg.sh: $name built for $TRIPLE in $((SECONDS - started_at)) s ($JOBS jobs)" >&2
}
export PKG_CONFIG_LIBDIR="$STAGE/lib/pkgconfig" PKG_CONFIG_PATH=""

build_library lame "$LAME_SRC" '"$LAME_DIR/configure" "${LAME_CONFIGURE[@]}" --prefix="$STAGE" >configure.log 2>&1 &&
  make -j"$JOBS" >make.log 2>&1 && make install >install.log 2>&1'
build_library x264 "$X264_SRC" '"$X264_DIR/configure" "${X264_CONFIGURE[@]}" --prefix="$STAGE" >configure.log 2>&1 &&
  make -j"$JOBS" >make.log 2>&1 && make install-lib-static >install.log 2>&1'
build_library x265 "$X265_SRC" 'cmake -S "$X265_DIR/source" -B . "${X265_CMAKE[@]}" -DCMAKE_INSTALL_PREFIX="$STAGE" >configure.log 2>&1 &&
  make -j"$JOBS" >make.log 2>&1 && make install >install.log 2>&1 &&
  sed -i "s/^Libs.private:.*/Libs.private: $X265_PRIVATE_LIBS/" "$STAGE/lib/pkgconfig/x265.pc"'
build_library ffmpeg "$FFMPEG_SRC" '"$FFMPEG_DIR/configure" "${FFMPEG_CONFIGURE[@]}" --prefix="$STAGE" \
   --extra-cflags="-I$STAGE/include" --extra-ldflags="-L$STAGE/lib" >configure.log 2>&1 &&
  make -j"$JOBS" >make.log 2>&1 && make install >install.log 2>&1'

# The pkg-config files name the staging folder; the cache entry is
# moved into place whole, so a killed build leaves nothing half-made.
grep -rl "$STAGE" "$STAGE/lib/pkgconfig" | xargs sed -i "s|$STAGE|$PREFIX|g"
rm -rf "$PREFIX"
mv "$STAGE" "$PREFIX"
touch "$PREFIX/.complete"
echo "build-ffmpeg.sh: built for $TRIPLE in $((SECONDS - started)) s" >&2
echo "$PREFIX"
