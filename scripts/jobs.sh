# Sourced by the scripts that build and test: `jobs` is how many build and test jobs run at once,
# JOBS from the environment, else one per processor.
jobs=${JOBS:-$(nproc)}
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "${0##*/}: JOBS must be a number of jobs (1 or more), not '$jobs'" >&2
  exit 2
fi
