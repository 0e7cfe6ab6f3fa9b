#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# starts a private PostgreSQL with PostGIS and runs every test under a zone that is not UTC; then builds the tests
# that run many threads at once (the connector's, the logger's, the stores' and the collectors') with ThreadSanitizer
# in a second tree and runs them too. `scripts/test.sh --tsan` runs that second stage alone.
set -euo pipefail
tsan_only=false
case "${1:-}" in
  "") ;;
  --tsan) tsan_only=true ;;
  *) echo "Usage: $0 [--tsan]" >&2; exit 2 ;;
esac
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QEL_TEST_BUILD_DIR:-$root/build/test}
tsan_build=${QEL_TSAN_BUILD_DIR:-$root/build/tsan}
# QEL_JOBS limits the build's jobs and the tests run at once (all cores by default).
jobs=${QEL_JOBS:-$(nproc)}

# The CPU time of the whole run (this shell and every program it waited for), printed at the end.
# `times` must run in this shell itself: in a pipe or a substitution it would count a subshell.
print_cpu_minutes() {
  local file
  file=$(mktemp)
  times > "$file"
  # The second line holds the children's user and system time as "XmY.YYYs ZmW.WWWs".
  awk 'NR == 2 { gsub(/[ms]/, " "); split($0, t, " ");
                 u = t[1] + t[2] / 60; s = t[3] + t[4] / 60;
                 printf "CPU minutes: %.1f (user %.1f, system %.1f)\n", u + s, u, s }' "$file"
  rm -f "$file"
}

# Sets cpu_seconds to the CPU seconds of the children waited for so far (as print_cpu_minutes counts them).
read_cpu_seconds() {
  local file
  file=$(mktemp)
  times > "$file"
  cpu_seconds=$(awk 'NR == 2 { gsub(/[ms]/, " "); split($0, t, " "); printf "%.1f", t[1] * 60 + t[2] + t[3] * 60 + t[4] }' "$file")
  rm -f "$file"
}

"$root/scripts/install-deps.sh"

if ! $tsan_only; then
  # The benchmarks are built too (not run), so that they keep compiling.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQEL_SANITIZE=ON -DQEL_BUILD_TESTS=ON -DQEL_BUILD_BENCH=ON >/dev/null
  cmake --build "$build" -j "$jobs"
fi
# The tests marked TSAN once more under ThreadSanitizer, in a tree of their own that builds only them, what they link
# and the gate's planted races, lightly optimised.
read_cpu_seconds
tsan_build_start=$cpu_seconds
cmake -S "$root" -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQEL_SANITIZE=OFF -DQEL_TSAN=ON -DQEL_BUILD_TESTS=ON -DQEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$tsan_build" -j "$jobs" --target qel_tsan_tests
read_cpu_seconds
tsan_build_cpu=$(awk -v a="$tsan_build_start" -v b="$cpu_seconds" 'BEGIN { printf "%.1f", (b - a) / 60 }')

# shellcheck source=pg.sh
source "$root/scripts/pg.sh"
trap 'qel_pg_stop' EXIT
qel_pg_start

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
# The system's times are UTC whatever the host's zone: the tests run in one with daylight saving.
export TZ=${QEL_TEST_TZ:-America/New_York}
status=0
# A test executable that fails is run once more: on a saturated 2-core machine a real camera pipeline or server can
# stall past a test's wait. Its failed run's output stays in the log above the second run, and a second failure
# fails the run.
if ! $tsan_only; then
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 --repeat until-pass:2 || status=$?
fi

# ThreadSanitizer's reports go to files (one per process) rather than fail each test, so that a rerun cannot hide one;
# scripts/tsan-verdict.py judges them. The longest history the checker keeps, so that both stacks of a report are
# restored and the verdict can tell where each access lies.
read_cpu_seconds
tsan_run_start=$cpu_seconds
tsan_options="suppressions=$root/tests/tsan.supp exitcode=0 halt_on_error=0 history_size=7 second_deadlock_stack=1"
# First the gate's own check: the planted races (a thread against a timer slot, a write before a signal nobody
# receives) must each be counted, or the verdict and the tests' marks could hide the project's races too.
planted_reports=$tsan_build/tsan-planted
rm -rf "$planted_reports"
mkdir -p "$planted_reports"
if ! (cd "$tsan_build" && TSAN_OPTIONS="$tsan_options log_path=$planted_reports/report" \
        tests/testmain/qel_tsan_planted_races --gtest_color=no >"$planted_reports/output.txt" 2>&1) \
    || ! python3 "$root/scripts/tsan-verdict.py" --expect tsanplanted::readOnTimer \
        --expect tsanplanted::readAfterUnreceivedSignal "$planted_reports" >"$planted_reports/verdict.txt"; then
  cat "$planted_reports/output.txt" "$planted_reports/verdict.txt"
  echo "ThreadSanitizer gate: a planted race was not counted; the gate cannot be trusted"
  status=1
else
  grep '^Planted race' "$planted_reports/verdict.txt"
fi
tsan_reports=$tsan_build/tsan-reports
rm -rf "$tsan_reports"
mkdir -p "$tsan_reports"
TSAN_OPTIONS="$tsan_options log_path=$tsan_reports/report" \
  ctest --test-dir "$tsan_build" --output-on-failure -j "$jobs" --timeout 900 --repeat until-pass:2 || status=$?
python3 "$root/scripts/tsan-verdict.py" "$tsan_reports" || status=1
read_cpu_seconds
echo "ThreadSanitizer stage: CPU minutes $tsan_build_cpu to build, $(awk -v a="$tsan_run_start" -v b="$cpu_seconds" 'BEGIN { printf "%.1f", (b - a) / 60 }') to run (reports in $tsan_reports)"
if [ "$status" -ne 0 ]; then
  qel_pg_show_log
fi
print_cpu_minutes
exit "$status"
