#!/usr/bin/env bash
# Builds kerfmarker.dll and kerfhost.exe for one Windows architecture:
# static FFmpeg from Debian's sources first (windows/build-ffmpeg.sh,
# cached), then the CMake project of windows/ with the toolchain file of
# cmake/.
#
# Usage: windows/build.sh x86|x64 [build-dir]     (default: <repo>/build-win32 or build-win64)
# Needs windows/install-deps.sh.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
case "${1:-}" in
  x86) TRIPLE=i686-w64-mingw32; DEFAULT_BUILD="$ROOT/build-win32" ;;
  x64) TRIPLE=x86_64-w64-mingw32; DEFAULT_BUILD="$ROOT/build-win64" ;;
  *) echo "usage: windows/build.sh x86|x64 [build-dir]" >&2; exit 2 ;;
esac
BUILD="${2:-$DEFAULT_BUILD}"
JOBS="${KERF_JOBS:-$(nproc)}"

FFMPEG_PREFIX="$(KERF_JOBS="$JOBS" bash "$ROOT/windows/build-ffmpeg.sh" "$TRIPLE" | tail -1)"
cmake -S "$ROOT/windows" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DKERF_WERROR="${KERF_WERROR:-OFF}" \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/$TRIPLE.cmake" \
  -DKERF_FFMPEG_PREFIX="$FFMPEG_PREFIX" >/dev/null
cmake --build "$BUILD" -j"$JOBS"
