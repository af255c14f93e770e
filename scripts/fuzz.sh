#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer), replays the kept regression inputs, then
# fuzzes each target for a given time. Exits non-zero when any input
# crashes, leaks, hangs or runs out of memory; the input is then in
# BUILD/fuzz-artifacts/<target>/.
#
#   scripts/fuzz.sh [--time SECONDS] [--jobs N] [--parallel] [--build DIR] [TARGET...]
#
#   --time      seconds of fuzzing per target (default 60)
#   --jobs      fuzzing processes per target (default 1)
#   --parallel  fuzz all targets at the same time instead of one after another
#   --build     build folder (default build-fuzz)
#   TARGET      fuzz_cut_run, fuzz_dispatch, fuzz_typelib, fuzz_registrar (default all)
#
# The corpus of each target grows in BUILD/fuzz-corpus/<target>/ from run to
# run; seeds are made afresh by fuzz/make_seeds.sh. Needs the Debian packages
# clang and libclang-rt-14-dev.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
jobs=1
parallel=0
build=build-fuzz
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
        --time) seconds=$2; shift 2 ;;
        --jobs) jobs=$2; shift 2 ;;
        --parallel) parallel=1; shift ;;
        --build) build=$2; shift 2 ;;
        -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
        -*) echo "unknown option $1" >&2; exit 2 ;;
        *) targets+=("$1"); shift ;;
    esac
done
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_cut_run fuzz_dispatch fuzz_typelib fuzz_registrar)

# Per-target limits: input size, seconds per input, memory.
options_for() {
    case "$1" in
        fuzz_cut_run) echo "-max_len=32768 -timeout=30 -rss_limit_mb=2560 -close_fd_mask=2" ;;
        fuzz_dispatch) echo "-max_len=4096 -timeout=10 -rss_limit_mb=2048" ;;
        fuzz_typelib) echo "-max_len=65536 -timeout=10 -rss_limit_mb=2048" ;;
        fuzz_registrar) echo "-max_len=8192 -timeout=10 -rss_limit_mb=2048" ;;
        *) echo "unknown target $1" >&2; return 1 ;;
    esac
}

echo "== fuzz build in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKERF_SANITIZE=address -DKERF_FUZZ=ON \
    -DBUILD_TESTING=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DKERF_WERROR="${KERF_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

# The dispatch target's Open finds this file under the name "m".
export KERF_FUZZ_MEDIA=${KERF_FUZZ_MEDIA:-$(cd "$build" && pwd)/fuzz-seeds/fuzz_cut_run/ps_mpeg2.mpg}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
seeds="$build/fuzz-seeds"
bash fuzz/make_seeds.sh "$build" "$seeds" 2>/dev/null

failed=0
echo "== replaying kept regression inputs"
for target in "${targets[@]}"; do
    # Absolute names: a target may change its working folder.
    inputs=("$PWD"/fuzz/regressions/"$target"/*)
    [ -e "${inputs[0]}" ] || continue
    # shellcheck disable=SC2046
    if ! "$build/fuzz/$target" $(options_for "$target") "${inputs[@]}" >"$build/$target-replay.log" 2>&1; then
        echo "FAIL $target: a regression input fails again (see $build/$target-replay.log)"
        failed=1
    else
        echo "ok   $target: ${#inputs[@]} inputs"
    fi
done

# Each target works in a folder of its own (several jobs write their logs
# fuzz-N.log into the working folder).
fuzz_one() {
    local target=$1 work="$build/fuzz-work/$1"
    mkdir -p "$work" "$build/fuzz-corpus/$target" "$build/fuzz-artifacts/$target" "$seeds/$target"
    rm -f "$work"/*.log
    local parallelism=()
    [ "$jobs" -gt 1 ] && parallelism=(-jobs="$jobs" -workers="$jobs")
    local root
    root=$(cd "$build" && pwd)
    # shellcheck disable=SC2046
    (cd "$work" && exec "$root/fuzz/$target" $(options_for "$target") -max_total_time="$seconds" \
        -print_final_stats=1 -artifact_prefix="$root/fuzz-artifacts/$target/" "${parallelism[@]}" \
        "$root/fuzz-corpus/$target" "$root/fuzz-seeds/$target") >"$work/main.log" 2>&1
}

# Crash, leak, timeout and out-of-memory inputs are all failures.
report() {
    local target=$1 status=$2 work="$build/fuzz-work/$1" artifacts="$build/fuzz-artifacts/$1"
    local found runs coverage
    found=$(find "$artifacts" -type f 2>/dev/null | wc -l)
    runs=$(cat "$work"/*.log | grep -a 'stat::number_of_executed_units' | awk '{s += $2} END {print s + 0}')
    coverage=$(cat "$work"/*.log | grep -a '^#[0-9]' | grep -o 'cov: [0-9]* ft: [0-9]*' |
        sort -t' ' -k2,2n | tail -1 || true)
    if [ "$status" -ne 0 ] || [ "$found" -gt 0 ]; then
        echo "FAIL $target: exit $status, $found inputs in $artifacts (logs in $work)"
        failed=1
    else
        echo "ok   $target: $runs runs in ${seconds}s x $jobs, $coverage, corpus $(ls "$build/fuzz-corpus/$target" | wc -l)"
    fi
}

echo "== fuzzing ${targets[*]} for ${seconds}s each"
if [ "$parallel" -eq 1 ]; then
    pids=()
    for target in "${targets[@]}"; do
        fuzz_one "$target" &
        pids+=($!)
    done
    for i in "${!targets[@]}"; do
        status=0
        wait "${pids[$i]}" || status=$?
        report "${targets[$i]}" "$status"
    done
else
    for target in "${targets[@]}"; do
        status=0
        fuzz_one "$target" || status=$?
        report "$target" "$status"
    done
fi
exit "$failed"
