#!/usr/bin/env bash
# Builds the program (Release, in build-release/) and installs it for the current user under
# ~/.local, in the layout its updater keeps:
#   ~/.local/lib/zarorarodozevuv-tarvo/<version>/        the program and its resources
#   ~/.local/bin/zarorarodozevuv-tarvo                   the command, a link to the current version
#   ~/.local/share/applications/zarorarodozevuv.tarvo.desktop, ~/.local/share/icons/hicolor/...
# registers it for its sign-in links and starts it. A copy of the program that is running is ended
# first (as its tray's Exit does), so that the start runs the new version. Installing again
# switches the command to the new version in one step and keeps the previous version's folder.
# Root is needed only when build packages are missing (scripts/install-deps.sh --build-only
# installs them with apt).
#
#   bash scripts/install.sh [--no-start] [--prebuilt BUILD_DIR]
#     --no-start     install and register, but do not start the program
#     --prebuilt     install from an existing build folder instead of building (its install
#                    folders must be the default lib/bin/share); no packages are installed
#   JOBS=N           build with N jobs at once (default: one per processor)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/jobs.sh"
name=zarorarodozevuv-tarvo
desktop_id=zarorarodozevuv.tarvo.desktop
scheme=x-scheme-handler/zarorarodozevuv.tarvo
start=1
build=""
while (($#)); do
  case $1 in
    --no-start) start=0 ;;
    --prebuilt) build=${2:?--prebuilt needs a build folder}; shift ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "install.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
[ -n "${HOME:-}" ] && [ -d "$HOME" ] || { echo "install.sh: HOME is not a folder" >&2; exit 1; }
prefix=$HOME/.local
data_home=${XDG_DATA_HOME:-$HOME/.local/share}

if [ -z "$build" ]; then
  bash "$root/scripts/install-deps.sh" --build-only
  build=$root/build-release
  echo "== building in $build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVO_BUILD_TESTS=OFF \
    -DTARVO_BUILD_BENCH=OFF -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_INSTALL_BINDIR=bin \
    -DCMAKE_INSTALL_DATADIR=share >/dev/null
  cmake --build "$build" -j "$jobs" --target "$name"
fi

# A running copy would take the start over and go on running files that are replaced now.
source "$root/scripts/running-program.sh"
app_id=$(configured_app_id "$build/CMakeCache.txt")
quit_running_program_or_stop "$app_id" install.sh || true  # none was running

versions=$prefix/lib/$name
mkdir -p "$versions" "$prefix/bin"
# Staged beside the versions, so that moving it into place is a rename on the same file system;
# the updater removes such folders when an install was interrupted.
stage=$(mktemp -d "$versions/.incoming-XXXXXX")
trap 'rm -rf "$stage"' EXIT
echo "== installing into $prefix"
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null
staged=$stage$prefix
shopt -s nullglob
staged_versions=("$staged/lib/$name"/*/)
shopt -u nullglob
if ((${#staged_versions[@]} != 1)) || [ ! -x "${staged_versions[0]}$name" ]; then
  echo "install.sh: $build did not install one program under lib/$name/<version>/ (configured with other install folders?)" >&2
  exit 1
fi
version=$(basename "${staged_versions[0]}")

# The version folder. Reinstalling the same version moves the old folder aside first; a running
# copy keeps its open files.
if [ -e "$versions/$version" ]; then
  mv -T "$versions/$version" "$stage/replaced"
fi
mv -T "$staged/lib/$name/$version" "$versions/$version"

# Desktop entry and icons, then the command: a new link renamed over the old one, so the command
# always starts a complete version.
mkdir -p "$data_home"
cp -R --remove-destination "$staged/share/." "$data_home/"
rm -f "$prefix/bin/.$name.new"
ln -s "$(readlink "$staged/bin/$name")" "$prefix/bin/.$name.new"
mv -Tf "$prefix/bin/.$name.new" "$prefix/bin/$name"

echo "== registering $desktop_id for $scheme"
if command -v update-desktop-database >/dev/null; then
  update-desktop-database -q "$data_home/applications"
else
  echo "install.sh: update-desktop-database not found (desktop-file-utils); sign-in links may not reach the program" >&2
fi
if command -v xdg-mime >/dev/null; then
  xdg-mime default "$desktop_id" "$scheme"
else
  echo "install.sh: xdg-mime not found (xdg-utils); sign-in links may not reach the program" >&2
fi

echo "installed $name $version: $prefix/bin/$name"
case ":$PATH:" in
  *":$prefix/bin:"*) ;;
  *) echo "note: $prefix/bin is not on PATH; start the program from the desktop's menu or as $prefix/bin/$name" ;;
esac

if ((start)); then
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    echo "not started: no graphical session here (start it from the desktop's menu)"
  else
    # Detached from this terminal.
    setsid "$prefix/bin/$name" </dev/null >/dev/null 2>&1 &
    echo "started; it lives in the tray (its settings are behind the tray icon's menu)"
  fi
fi
