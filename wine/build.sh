#!/usr/bin/env bash
# Builds the component a second time, against Wine's own headers and
# libraries, as a Winelib in-process server:
#
#   kerfmarker.dll.so   the module (engine/ and shell/ sources, unchanged)
#   kerfmarker.dll      its placeholder, the path that gets registered
#   kerfmarker.tlb      the type library, compiled by Wine's widl
#   kerf_wine_host.exe.so  the test host (CoCreateInstance, IKerfmark)
#
# Usage: wine/build.sh [build-dir]     (default: <repo>/build-wine)
# Needs Debian's wine64-tools (wineg++, winegcc, widl, wrc) and the FFmpeg
# development packages.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(mkdir -p "${1:-$ROOT/build-wine}" && cd "${1:-$ROOT/build-wine}" && pwd)"
JOBS="${KERF_JOBS:-6}"
WINE_INCLUDE=/usr/include/wine/wine/windows
# Where widl finds stdole2.tlb for importlib().
WINE_TLB_DIR="$(dirname "$(ls /usr/lib/*/wine/x86_64-windows/stdole2.tlb /usr/lib/wine/x86_64-windows/stdole2.tlb 2>/dev/null | head -1)")"

for tool in wineg++ winegcc widl wrc pkg-config; do
  command -v "$tool" >/dev/null || { echo "build.sh: $tool not found (apt-get install wine64-tools)" >&2; exit 1; }
done

# WCHAR must be char16_t and wchar_t stay 4 bytes, as in the Linux build:
# wineg++ would otherwise make wchar_t 2 bytes (breaking the C library's
# wide functions) and WCHAR a wchar_t through WINE_UNICODE_NATIVE.
FFMPEG_PACKAGES="libavformat libavcodec libavutil libswresample"
CXXFLAGS=(-std=c++20 -UWINE_UNICODE_NATIVE -fno-short-wchar -DKERF_WINELIB
          -O2 -g -fPIC -Wall -Wextra -Werror=deprecated-declarations
          -I"$ROOT/platform/include" -I"$ROOT/engine" -I"$ROOT/shell"
          $(pkg-config --cflags $FFMPEG_PACKAGES))
FFMPEG_LIBS=($(pkg-config --libs $FFMPEG_PACKAGES))
WINE_LIBS=(-lole32 -loleaut32 -ladvapi32 -lshell32 -lshlwapi -luuid)

mkdir -p "$BUILD/obj"

# ---- Type library and resources ----
# The interface definition and the resource script are the shell's, in
# resources/; the type library is compiled into the build folder, where
# the resource script finds it.
IDL="$ROOT/resources/kerfmarker.idl"
RC="$ROOT/resources/kerfmarker.rc"

widl -t --win32 -I"$WINE_INCLUDE" -L"$WINE_TLB_DIR" -I"$(dirname "$IDL")" -o "$BUILD/kerfmarker.tlb" "$IDL"
wrc -I"$BUILD" -I"$(dirname "$RC")" -I"$WINE_INCLUDE" -o "$BUILD/kerfmarker.res" "$RC"

# ---- Objects ----
sources=("$ROOT"/engine/*.cpp "$ROOT"/shell/*.cpp "$ROOT/wine/winelib_pin.cpp" "$ROOT/wine/kerf_wine_host.cpp")
objects=()
pids=()
failed=0
for src in "${sources[@]}"; do
  obj="$BUILD/obj/$(basename "$(dirname "$src")")_$(basename "${src%.cpp}").o"
  objects+=("$obj")
  wineg++ "${CXXFLAGS[@]}" -c "$src" -o "$obj" &
  pids+=($!)
  if ((${#pids[@]} >= JOBS)); then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
((failed == 0)) || { echo "build.sh: compilation failed" >&2; exit 1; }

module_objects=()
for obj in "${objects[@]}"; do
  case "$obj" in *wine_kerf_wine_host.o) ;; *) module_objects+=("$obj") ;; esac
done

# ---- The module and its placeholder ----
# The placeholder carries the same resources, so that LoadTypeLib on the
# registered path finds the embedded type library.
wineg++ -shared -o "$BUILD/kerfmarker.dll" "$ROOT/wine/kerfmarker.spec" \
  "${module_objects[@]}" "$BUILD/kerfmarker.res" "${WINE_LIBS[@]}" "${FFMPEG_LIBS[@]}"
winegcc -shared -Wb,--fake-module -o "$BUILD/kerfmarker.dll" "$ROOT/wine/kerfmarker.spec" \
  "$BUILD/kerfmarker.res"

# ---- The test host ----
wineg++ -o "$BUILD/kerf_wine_host.exe" "$BUILD/obj/wine_kerf_wine_host.o" "$BUILD/obj/shell_guids.o" \
  -lole32 -loleaut32 -luuid

echo "build.sh: built $BUILD/kerfmarker.dll.so, $BUILD/kerfmarker.dll, $BUILD/kerf_wine_host.exe.so"
