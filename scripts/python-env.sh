#!/usr/bin/env bash
# Makes the project's Python environment for the test tooling (moto, botocore, boto3, awscli and
# what they pull in, pinned in requirements.lock) in .venv/, and prints the path of its python on
# stdout. The environment is made once and reused until requirements.lock changes.
#
# It is made from Debian's python3 (TARVO_PYTHON_BASE chooses another) and filled from the
# package registry. Where the registry cannot be reached, an interpreter of this machine whose
# installed packages are exactly the locked versions (TARVO_PYTHON_BASE, on PATH, in /usr/local or
# pyenv's folder, $PYENV_ROOT else ~/.pyenv) may stand in: the environment is then made from it
# with --system-site-packages, and this script says so. With neither, it fails and names every
# interpreter it checked.
#
#   bash scripts/python-env.sh           make or reuse .venv, print its python
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
venv=$root/.venv
lock=$root/requirements.lock
stamp=$venv/requirements.lock.sha256
base=${TARVO_PYTHON_BASE:-/usr/bin/python3}

say() { echo "python-env: $*" >&2; }

# Exits 0 when `$1` (a python) has every locked package at its locked version; else says how many
# differ and names the first few.
matches_lock() {
  "$1" - "$lock" <<'PY'
import importlib.metadata, sys
wrong = []
locked = 0
for line in open(sys.argv[1], encoding="utf-8"):
    line = line.split("#", 1)[0].strip()
    if not line:
        continue
    locked += 1
    name, version = line.split("==")
    try:
        found = importlib.metadata.version(name)
    except importlib.metadata.PackageNotFoundError:
        found = None
    if found != version:
        wrong.append(f"{name} {found or 'missing'} (locked {version})")
if wrong:
    shown = "; ".join(wrong[:3]) + ("; ..." if len(wrong) > 3 else "")
    print(f"{len(wrong)} of {locked} locked packages differ: {shown}", file=sys.stderr)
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
# pip's complaint is shown once it is known whether an interpreter of this machine stands in.
pip_said=""
if "$base" -m venv "$fresh" >&2; then
  if pip_said=$("$fresh/bin/python3" -m pip install --disable-pip-version-check --no-input --no-deps \
       --retries 1 --timeout 30 --quiet -r "$lock" 2>&1 && "$fresh/bin/python3" -m pip check 2>&1); then
    installed=1
    pip_said=""
  else
    pip_said="pip could not install $lock from the package registry:"$'\n'"$pip_said"
  fi
else
  pip_said="$base cannot make a virtual environment (Debian: apt-get install python3-venv)"
fi

if ((!installed)); then
  rm -rf "$fresh"
  # An interpreter of this machine that already holds exactly the locked versions: on PATH, or
  # where Python builds of their own usually live (/usr/local, pyenv).
  pyenv_root=${PYENV_ROOT:-$HOME/.pyenv}
  candidates=("$base")
  while IFS= read -r found; do candidates+=("$found"); done < <(type -ap python3 python3.11 || true)
  shopt -s nullglob
  pyenv_pythons=("$pyenv_root"/versions/*/bin/python3)
  shopt -u nullglob
  candidates+=(/usr/local/bin/python3 "${pyenv_pythons[@]}")
  checked=()
  declare -A seen=()
  for candidate in "${candidates[@]}"; do
    real=$(readlink -f "$candidate" || echo "$candidate")
    [ -z "${seen[$real]:-}" ] || continue
    seen[$real]=1
    if [ ! -x "$candidate" ]; then
      checked+=("$candidate: not there")
    elif ! differs=$(matches_lock "$candidate" 2>&1); then
      checked+=("$candidate: $differs")
    elif "$candidate" -m venv --system-site-packages --without-pip "$fresh" >&2; then
      say "using the packages of $candidate, whose versions match $lock, because:"
      installed=1
      break
    else
      checked+=("$candidate: has the locked versions but cannot make a virtual environment")
    fi
  done
  ((${#pyenv_pythons[@]})) || checked+=("$pyenv_root/versions/*/bin/python3: none there")
fi
[ -z "$pip_said" ] || printf '%s\n' "$pip_said" | sed 's/^/python-env: /' >&2
if ((!installed)); then
  say "error: no environment for the tests: $lock could not be installed, and no interpreter of this" \
      "machine has exactly its versions. Checked:"
  printf '%s\n' "${checked[@]}" | sed 's/^/python-env:   /' >&2
  say "Give this machine access to the registry (pypi.org), or point this script at a python3 that" \
      "holds the locked versions: TARVO_PYTHON_BASE=/path/to/python3, PYENV_ROOT=<pyenv's folder>" \
      "(now $pyenv_root; its versions/*/bin/python3 are checked) or first on PATH; then run it again."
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
