# Sourced by the dependency scripts: apt_install <package...> installs Debian packages as root,
# through sudo for a normal user. A Debian set up with a root password has no sudo; then it stops
# and names the command to run as root.
apt_install() {
  local script=${0##*/}
  local command="apt-get update && apt-get install -y --no-install-recommends $*"
  local as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "$script: these Debian packages are missing: $*" >&2
      echo "$script: installing them needs root, and there is no sudo here. Run this as root, then run" \
        "the same command again as yourself:" >&2
      echo "  su -c '$command'" >&2
      exit 1
    fi
    as_root=(sudo)
  fi
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive bash -c "$command"
}
