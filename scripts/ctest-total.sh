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
  local logs counts passed failed skipped
  shopt -s nullglob
  logs=("$ctest_logs"/*.log)
  shopt -u nullglob
  # Each log ends with ctest's summary, "97% tests passed, 1 tests failed out of 40", which counts
  # a skipped test as passed; the skipped ones are listed after it under "The following tests did
  # not run:". Only the last summary of a log counts (a failing test's output comes before it).
  counts=$(awk '
    function add() { failed += f; total += t; skipped += s; f = t = s = after = listing = 0 }
    FNR == 1 { add() }
    /^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+$/ { f = $4; t = $NF; s = 0; after = 1; next }
    after && /^The following tests did not run:$/ { listing = 1; next }
    listing && /^\t/ { if ($NF == "(Skipped)") s++; next }
    { listing = 0 }
    END { add(); printf "%d %d %d\n", total - failed - skipped, failed, skipped }' "${logs[@]}" /dev/null)
  read -r passed failed skipped <<<"$counts"
  ((skipped == 0)) || echo "$skipped skipped"
  if ((ctest_failed_runs && !failed)); then
    echo "error: $ctest_failed_runs ctest run(s) failed without a failing test (see above)"
  fi
  echo "$passed passed, $failed failed"
  ((!failed && !ctest_failed_runs))
}
