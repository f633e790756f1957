# Sourced by test.sh. run_ctest <ctest arguments...> runs ctest and keeps its log;
# print_ctest_total prints one line over all those runs, "N passed, N failed", and returns non-zero
# when a test or a run failed. A test repeated within a run (--repeat until-pass) counts once, by
# its last result, as ctest's own summary counts it; skipped tests are in neither figure (a line
# before the total says how many).
ctest_logs=$(mktemp -d "${TMPDIR:-/tmp}/ctest-runs-XXXXXX")
trap 'rm -rf "$ctest_logs"' EXIT
ctest_runs=0
ctest_failed_runs=0

run_ctest() {
  ctest_runs=$((ctest_runs + 1))
  ctest "$@" --output-log "$ctest_logs/$ctest_runs.log" || ctest_failed_runs=$((ctest_failed_runs + 1))
}

print_ctest_total() {
  local counts passed failed skipped
  # ctest's summary: "97% tests passed, 1 tests failed out of 40" counts a skipped test as
  # passed; the skipped ones are listed under "The following tests did not run:".
  counts=$(cat "$ctest_logs"/*.log 2>/dev/null | awk '
    /^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+$/ { failed += $4; total += $NF }
    /^The following tests did not run:$/ { listing = 1; next }
    listing && /^\t/ { if ($NF == "(Skipped)") skipped++; next }
    { listing = 0 }
    END { printf "%d %d %d\n", total - failed - skipped, failed, skipped }')
  read -r passed failed skipped <<<"$counts"
  ((skipped == 0)) || echo "$skipped skipped"
  if ((ctest_failed_runs && !failed)); then
    echo "error: $ctest_failed_runs ctest run(s) failed without a failing test (see above)"
  fi
  echo "$passed passed, $failed failed"
  ((!failed && !ctest_failed_runs))
}
