#!/usr/bin/env bash
# Builds everything and runs the whole test suite. The build's output is
# shown only when it fails; of the tests, the failures and the summary.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKERF_WERROR="${KERF_WERROR:-OFF}" >/dev/null
log=$(mktemp)
if ! cmake --build build -j"$(nproc)" >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  exit 1
fi
rm -f "$log"
ctest --test-dir build --output-on-failure -j"$(nproc)" | grep -v -E '^ +Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* +Passed +'
