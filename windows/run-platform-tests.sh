#!/usr/bin/env bash
# The platform layer's tests under Wine: tests/platform built with
# mingw-w64 for 32- and 64-bit Windows (windows/platform-tests) against the
# system's headers, and run in one throw-away win64 prefix against Wine's
# own ole32, oleaut32 and advapi32. The prefix is made while the tests
# build. Exits non-zero when a build or a test fails.
#
# Usage: windows/run-platform-tests.sh     (builds in <repo>/build-platform-win32 and -win64)
# Needs windows/install-deps.sh.
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
JOBS="${KERF_JOBS:-$(nproc)}"

LANE="$ROOT/build-platform-win64/lane"
rm -rf "$LANE"
mkdir -p "$LANE"
WINEARCH=win64
source "$ROOT/windows/lane-lib.sh"
use_prefix "$LANE/prefix"
boot_prefix() {  # log
  timeout 300 wineboot -i >"$1" 2>&1
  local status=$?
  wineserver -w
  return $status
}
boot_prefix "$LANE/wineboot.log" &
booting=$!

declare -A WINE_FOR=([x86]=wine [x64]="$(command -v wine64 || echo /usr/lib/wine/wine64)")
declare -A TRIPLE_FOR=([x86]=i686-w64-mingw32 [x64]=x86_64-w64-mingw32)
declare -A BUILD_FOR=([x86]="$ROOT/build-platform-win32" [x64]="$ROOT/build-platform-win64")
built=()
for arch in x86 x64; do
  build="${BUILD_FOR[$arch]}"
  log="$(mktemp)"
  # GoogleTest needs std::mutex: the compilers of the posix thread model.
  if cmake -S "$ROOT/windows/platform-tests" -B "$build" -DCMAKE_BUILD_TYPE=Release \
       -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/${TRIPLE_FOR[$arch]}.cmake" -DKERF_MINGW_POSIX_THREADS=ON \
       -DKERF_WERROR="${KERF_WERROR:-OFF}" >"$log" 2>&1 &&
     cmake --build "$build" -j"$JOBS" >>"$log" 2>&1; then
    check 0 "platform tests built for $arch"
    built+=("$arch")
  else
    check 1 "platform tests built for $arch" "$(tail -30 "$log")"
  fi
  rm -f "$log"
done
echo "== built in $SECONDS s"

wait "$booting"
booted=$?
if ((booted != 0)); then
  # Booted beside two compilers on two cores, the prefix once came out
  # without kernel32; it is made again, on its own.
  wineserver -k 2>/dev/null
  rm -rf "$WINEPREFIX"
  boot_prefix "$LANE/wineboot-again.log"
  booted=$?
fi
check $booted "fresh $WINEARCH prefix" "$(tail -5 "$LANE"/wineboot*.log 2>/dev/null)"
wineserver -p60

# Each build's tests run in its own folder, where its sample libraries are.
for arch in "${built[@]}"; do
  output="$LANE/tests-$arch.txt"
  (cd "${BUILD_FOR[$arch]}" && timeout 300 "${WINE_FOR[$arch]}" kerf_platform_tests.exe --gtest_brief=1) \
    >"$output" 2>&1
  status=$?
  tr -d '\r' <"$output" | grep -v '^Running main()' | grep -v '^$'
  check $status "platform tests pass under Wine ($arch)"
done
echo "platform tests under Wine: $passed passed, $failed failed ($SECONDS s)"
((failed == 0))
