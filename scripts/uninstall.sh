#!/usr/bin/env bash
# Removes what scripts/install.sh (or the program's own updates) put under ~/.local: every
# installed version, the command, the desktop entry and its sign-in link registration, the icons,
# the entry that starts the program at login and the tray-icon images. A running program is ended
# first, as its tray's Exit does.
#
# It leaves the user's data alone: the downloaded photos, the settings, the download history, the
# stored sign-in and the log stay where they are (see "Files it keeps" in README.md); delete those
# folders by hand to remove them too.
#
#   bash scripts/uninstall.sh
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
name=zarorarodozevuv-tarvo
desktop_id=zarorarodozevuv.tarvo.desktop
scheme=x-scheme-handler/zarorarodozevuv.tarvo
[ -n "${HOME:-}" ] && [ -d "$HOME" ] || { echo "uninstall.sh: HOME is not a folder" >&2; exit 1; }
prefix=$HOME/.local
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
config_home=${XDG_CONFIG_HOME:-$HOME/.config}

# The autostart entry and the program's bus name are the application id, a build setting: the
# release build's value when that build is here, else the default.
source "$root/scripts/running-program.sh"
app_id=$(configured_app_id "$root/build-release/CMakeCache.txt")

# A running program would go on without its files, its autostart entry still ticked in its menu.
quit_running_program_or_stop "$app_id" uninstall.sh || true  # none was running

removed() { echo "removed $1"; }

if [ -L "$prefix/bin/$name" ]; then rm -f "$prefix/bin/$name" && removed "$prefix/bin/$name"; fi
if [ -d "$prefix/lib/$name" ]; then rm -rf "$prefix/lib/$name" && removed "$prefix/lib/$name"; fi
if [ -f "$data_home/applications/$desktop_id" ]; then
  rm -f "$data_home/applications/$desktop_id" && removed "$data_home/applications/$desktop_id"
  if command -v update-desktop-database >/dev/null; then update-desktop-database -q "$data_home/applications"; fi
fi
for icon in "$data_home"/icons/hicolor/*/apps/"$name".png "$data_home"/icons/hicolor/scalable/apps/"$name".svg; do
  if [ -f "$icon" ]; then rm -f "$icon" && removed "$icon"; fi
done
if [ -f "$config_home/autostart/$app_id.desktop" ]; then
  rm -f "$config_home/autostart/$app_id.desktop" && removed "$config_home/autostart/$app_id.desktop"
fi
# The tray-icon images: in the session's runtime folder, or in the cache folder without one.
for images in ${XDG_RUNTIME_DIR:+"$XDG_RUNTIME_DIR/$app_id"} "${XDG_CACHE_HOME:-$HOME/.cache}/$app_id"; do
  if [ -d "$images/tray-icons" ]; then
    rm -rf "$images/tray-icons" && removed "$images/tray-icons"
    rmdir "$images" 2>/dev/null || true
  fi
done
# The default handler of the sign-in links, which now names a missing entry.
mimeapps=$config_home/mimeapps.list
if [ -f "$mimeapps" ] && grep -q "^$scheme=" "$mimeapps"; then
  sed -i "\\|^$scheme=|d" "$mimeapps" && removed "the $scheme handler from $mimeapps"
fi

echo "uninstalled. Your photos, settings, download history, stored sign-in and log were left in place."
