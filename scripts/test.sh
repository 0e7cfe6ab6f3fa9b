#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# starts a private PostgreSQL with PostGIS and runs every test under a zone that is not UTC.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QEL_TEST_BUILD_DIR:-$root/build/test}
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

"$root/scripts/install-deps.sh"

# The benchmarks are built too (not run), so that they keep compiling.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQEL_SANITIZE=ON -DQEL_BUILD_TESTS=ON -DQEL_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs"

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
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 900 --repeat until-pass:2 || status=$?
if [ "$status" -ne 0 ]; then
  qel_pg_show_log
fi
print_cpu_minutes
exit "$status"
