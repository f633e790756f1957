#!/usr/bin/env bash
# Installs what the build needs, builds with warnings as errors, runs every test, then runs them
# again under AddressSanitizer + UndefinedBehaviorSanitizer. JOBS sets how many build and test
# jobs run at once (one per processor by default). The last line totals every ctest run:
# "N passed, N failed"; the script fails when any test did.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/jobs.sh
source scripts/ctest-total.sh
bash scripts/install-deps.sh

# The storage tests run against moto, from the project's Python environment (.venv, pinned by
# requirements.lock); without it the run stops here rather than skipping them.
bash scripts/python-env.sh >/dev/null

# Tests that run the real program or the platform under a display and a session bus.
desktop_tests="^(desktop_session|program_session|acceptance_program|acceptance)$"
# run_suite <build dir> <tests to leave out, a ctest regex or ""> <cmake settings...>
# A build that fails stops the script; failing tests do not stop the other runs.
run_suite() {
  local dir=$1 exclude=$2; shift 2
  cmake -S . -B "$dir" -G Ninja -DTARVO_WERROR=ON -DTARVO_BUILD_BENCH=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  run_ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300 -E "${exclude:+$exclude|}$desktop_tests"
  # The tray library (libayatana-appindicator 0.5) can lose the race between its own session-bus
  # lookup and the tray watcher's appearance under heavy load, and then never registers its icon.
  # The tests that start a real tray get one more try; any other failure still fails the run.
  run_ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300 -R "$desktop_tests" \
    ${exclude:+-E "$exclude"} --repeat until-pass:2
}

run_suite build-ci "" -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Once is enough for the pages' browser tests (no code of ours a sanitizer could watch) and for the
# acceptance run (it installs a Release build of its own, the same in both suites).
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-ci-sanitize "^(ui_pages|acceptance_program|acceptance)$" -DCMAKE_BUILD_TYPE=Debug -DTARVO_SANITIZE=ON

print_ctest_total
