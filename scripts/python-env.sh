#!/usr/bin/env bash
# Makes the project's Python environment for the test tooling (moto, botocore, boto3, awscli and
# what they pull in, pinned in requirements.lock) in .venv/, and prints the path of its python on
# stdout. The environment is made once and reused until requirements.lock changes.
#
# It is made from Debian's python3 (TARVO_PYTHON_BASE chooses another) and filled from the
# package registry. Where the registry cannot be reached, an interpreter of this machine whose
# installed packages are exactly the locked versions (on PATH, in /usr/local or pyenv's folder)
# may stand in: the environment is then made from it with --system-site-packages, and this script
# says so. With neither, it fails.
#
#   bash scripts/python-env.sh           make or reuse .venv, print its python
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
venv=$root/.venv
lock=$root/requirements.lock
stamp=$venv/requirements.lock.sha256
base=${TARVO_PYTHON_BASE:-/usr/bin/python3}

say() { echo "python-env: $*" >&2; }

# Exits 0 when `$1` (a python) has every locked package at its locked version; names the others.
matches_lock() {
  "$1" - "$lock" <<'PY'
import importlib.metadata, sys
wrong = []
for line in open(sys.argv[1], encoding="utf-8"):
    line = line.split("#", 1)[0].strip()
    if not line:
        continue
    name, version = line.split("==")
    try:
        found = importlib.metadata.version(name)
    except importlib.metadata.PackageNotFoundError:
        found = None
    if found != version:
        wrong.append(f"{name} {found or 'missing'} (locked {version})")
if wrong:
    print("; ".join(wrong), file=sys.stderr)
    sys.exit(1)
PY
}

lock_sum=$(sha256sum "$lock" | cut -d' ' -f1)
exec 9>"$root/.venv.lock"
flock 9  # builds configured at the same time share one environment

if [ -x "$venv/bin/python3" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$lock_sum" ] &&
   matches_lock "$venv/bin/python3" 2>/dev/null; then
  echo "$venv/bin/python3"
  exit 0
fi

fresh=$root/.venv.new
rm -rf "$fresh"
trap 'rm -rf "$fresh"' EXIT
say "making $venv from $lock"
installed=0
if "$base" -m venv "$fresh" >&2; then
  if "$fresh/bin/python3" -m pip install --disable-pip-version-check --no-input --no-deps --retries 1 \
       --timeout 30 --quiet -r "$lock" >&2 && "$fresh/bin/python3" -m pip check >&2; then
    installed=1
  else
    say "could not install $lock from the package registry (above)"
  fi
else
  say "$base cannot make a virtual environment (Debian: apt-get install python3-venv)"
fi

if ((!installed)); then
  rm -rf "$fresh"
  # An interpreter of this machine that already holds exactly the locked versions: on PATH, or
  # where Python builds of their own usually live (/usr/local, pyenv).
  candidates=("$base")
  while IFS= read -r found; do candidates+=("$found"); done < <(type -ap python3 python3.11 || true)
  shopt -s nullglob
  candidates+=(/usr/local/bin/python3 "${PYENV_ROOT:-$HOME/.pyenv}"/versions/*/bin/python3)
  shopt -u nullglob
  for candidate in "${candidates[@]}"; do
    [ -x "$candidate" ] || continue
    matches_lock "$candidate" 2>/dev/null || continue
    say "using the packages of $candidate, whose versions match $lock (the registry was not reachable)"
    "$candidate" -m venv --system-site-packages --without-pip "$fresh" >&2 && installed=1 && break
  done
fi
if ((!installed)); then
  say "error: no environment for the tests: $lock could not be installed from the package registry," \
      "and no python3 on this machine has exactly its versions. Give this machine access to the registry" \
      "(pypi.org) and run this script again."
  exit 1
fi
if ! matches_lock "$fresh/bin/python3"; then
  say "error: the environment made in $fresh does not hold the locked versions (above)"
  exit 1
fi
echo "$lock_sum" >"$fresh/requirements.lock.sha256"
rm -rf "$venv"
mv -T "$fresh" "$venv"
say "ready: $venv"
echo "$venv/bin/python3"
