#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# starts a private PostgreSQL with PostGIS and runs every test under a zone that is not UTC; then builds the
# connector's tests with ThreadSanitizer in a second tree and runs them too.
set -euo pipefail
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

"$root/scripts/install-deps.sh"

# The ThreadSanitizer reports of the connector's run, from the files TSAN_OPTIONS' log_path wrote into $1. A report
# whose two stacks lie wholly in the project's own code (and the standard library's) fails the run and is printed
# whole; one whose stacks pass through Qt, GLib or Boost.Log is listed by its summary line and not counted: those
# libraries are built without ThreadSanitizer, which then sees none of the locks and atomics with which they hand data
# from one thread to another (the tests' main marks what it can of them, see tests/testmain/TsanQtEvents.h).
tsan_verdict() {
  if [ -z "$(find "$1" -type f -name 'report.*' -print -quit)" ]; then
    echo "ThreadSanitizer: no reports"
    return 0
  fi
  find "$1" -type f -name 'report.*' -exec cat {} + | awk 'BEGIN { RS = "==================\n"; split("\n  Location is|\n  Thread T|\n  Mutex M", marks, "|") }
       /WARNING: ThreadSanitizer/ {
         # The stacks of the accesses come first, before the block, thread and mutex sections.
         stacks = $0
         for (i = 1; i <= 3; i++) {
           at = index(stacks, marks[i])
           if (at > 0) stacks = substr(stacks, 1, at)
         }
         if (stacks ~ /libQt5|libglib|libgio|libgobject|libboost_log/) {
           through++
           match($0, /SUMMARY: [^\n]*/)
           passed[substr($0, RSTART, RLENGTH)]++
         } else {
           own++
           printf "==================\n%s", $0
         }
       }
       END {
         for (s in passed) printf "Through an uninstrumented library (%d): %s\n", passed[s], s
         printf "ThreadSanitizer: %d report(s) of the project'"'"'s own code, %d through Qt, GLib or Boost.Log\n", own, through
         exit (own > 0 ? 1 : 0)
       }'
}

# The benchmarks are built too (not run), so that they keep compiling.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQEL_SANITIZE=ON -DQEL_BUILD_TESTS=ON -DQEL_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs"
# The connector's tests (the HTTP and push servers, the HTTP client and its lanes) once more under ThreadSanitizer,
# in a tree of their own that builds only them and what they link, lightly optimised.
cmake -S "$root" -B "$tsan_build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQEL_SANITIZE=OFF -DQEL_TSAN=ON -DQEL_BUILD_TESTS=ON -DQEL_BUILD_BENCH=OFF >/dev/null
cmake --build "$tsan_build" -j "$jobs" --target qel_tsan_tests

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
# The reports go to files (one per process) rather than fail each test, so that a rerun cannot hide one.
tsan_reports=$tsan_build/tsan-reports
rm -rf "$tsan_reports"
mkdir -p "$tsan_reports"
TSAN_OPTIONS="suppressions=$root/tests/tsan.supp log_path=$tsan_reports/report exitcode=0 halt_on_error=0 history_size=4 second_deadlock_stack=1" \
  ctest --test-dir "$tsan_build" --output-on-failure -j "$jobs" --timeout 900 --repeat until-pass:2 || status=$?
tsan_verdict "$tsan_reports" || status=1
if [ "$status" -ne 0 ]; then
  qel_pg_show_log
fi
print_cpu_minutes
exit "$status"
