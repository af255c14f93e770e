#!/usr/bin/env bash
# Reliability lanes of continuous integration. Exits non-zero on any failure.
#
#   scripts/ci-reliability.sh [tsan] [fuzz]     (no argument: both)
#
#   tsan  ThreadSanitizer build (build-tsan) running the tests that run
#         worker threads: the concurrency tests (Concurrency.*, Close from
#         a second thread during Save among them) and every test that
#         drives whole cuts (failing ones too), the platform's threads and the
#         registry written from several threads, the shell (its Invoke
#         starts runs), a module unloaded under the shared runtime and the
#         example host's cut.
#   fuzz  every fuzz target for FUZZ_SECONDS (default 60) at the same time,
#         under AddressSanitizer and UndefinedBehaviorSanitizer with clang and
#         libFuzzer (Debian packages clang and libclang-rt-14-dev), after
#         replaying the kept regression inputs.
#
# Leaks are the AddressSanitizer lane's: it runs the whole suite, the Leaks.*
# tests among it, with detect_leaks=1.
set -euo pipefail
cd "$(dirname "$0")/.."

# ctest -R pattern of the tests that start threads.
TSAN_TESTS=${TSAN_TESTS:-'^(Concurrency|CutRun|Containers/CutVideo|CutAudio|Kerfcut|Threads|Registry|Shell|Leaks|OpenGop|Mov/|Table/Hostile|Hostile|SharedRuntime|Package|Table/AvSync|Layouts/Timeline|Table/FullDisk|Table/OutputFaults|FaultReport|Faults/DamageTable|Tools/ForeignInput|Table/AvcCut|AvcRefusal|Table/SkipDeleted|SkipDeletedStretches)'}
FUZZ_SECONDS=${FUZZ_SECONDS:-60}

lanes=("$@")
[ ${#lanes[@]} -gt 0 ] || lanes=(tsan fuzz)

tsan_lane() {
    echo "== ThreadSanitizer: tests matching $TSAN_TESTS"
    # Built with clang: the g++ lanes and this one together see every
    # warning either compiler gives.
    cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKERF_SANITIZE=thread \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKERF_WERROR="${KERF_WERROR:-OFF}" >/dev/null
    cmake --build build-tsan -j"$(nproc)"
    # A report makes the test's process exit with 66, failing the test.
    TSAN_OPTIONS=${TSAN_OPTIONS:-second_deadlock_stack=1:history_size=4} \
        ctest --test-dir build-tsan --output-on-failure -j"$(nproc)" -R "$TSAN_TESTS"
}

fuzz_lane() {
    echo "== fuzzing, ${FUZZ_SECONDS}s per target, all targets at once"
    bash scripts/fuzz.sh --time "$FUZZ_SECONDS" --parallel
}

status=0
for lane in "${lanes[@]}"; do
    case "$lane" in
        tsan) tsan_lane || status=1 ;;
        fuzz) fuzz_lane || status=1 ;;
        *) echo "unknown lane $lane (tsan, fuzz)" >&2; exit 2 ;;
    esac
done
exit "$status"
