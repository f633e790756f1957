#!/usr/bin/env bash
# Prepares a throwaway home for a program built against the local stand-in, and prints the
# environment to run it with (lines NAME=value):
#   - XDG folders inside the home; the Pictures folder is <home>/Pictures;
#   - a scripted browser as the default for http and https: it prints each address, loads the page
#     as a signed-in user would (trusting the stand-in's CA) and opens the page's sign-in link with
#     the program (a second start hands it to the running one);
#   - the program as the handler of its URL scheme.
#
#   prepare_home.sh <home> <program> <ca-file>
set -euo pipefail
[ $# -eq 3 ] || { sed -n '2,10p' "$0" >&2; exit 2; }
home=$1 program=$2 ca_file=$3

config=$home/.config data=$home/.local/share
mkdir -p "$config" "$data/applications" "$home/.cache" "$home/.local/state" "$home/tmp" "$home/Pictures" "$home/bin"
echo 'XDG_PICTURES_DIR="$HOME/Pictures"' > "$config/user-dirs.dirs"

cat > "$home/bin/standin-browser" <<EOF
#!/usr/bin/env bash
echo "stand-in browser: opening \$1"
page=\$(curl -sS --cacert "$ca_file" "\$1") || exit 1
link=\$(printf '%s' "\$page" | sed -n 's/.*id="deep-link" href="\([^"]*\)".*/\1/p' | sed 's/&amp;/\&/g')
[ -z "\$link" ] || { echo "stand-in browser: following the sign-in link"; exec "$program" "\$link"; }
EOF
chmod +x "$home/bin/standin-browser"

cat > "$data/applications/tarvo-standin-browser.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Stand-in browser
Exec=$home/bin/standin-browser %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
NoDisplay=true
EOF
cat > "$data/applications/tarvo-standin-program.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Program under test
Exec=$program %u
MimeType=x-scheme-handler/zarorarodozevuv.tarvo;
NoDisplay=true
EOF
cat > "$config/mimeapps.list" <<EOF
[Default Applications]
x-scheme-handler/http=tarvo-standin-browser.desktop
x-scheme-handler/https=tarvo-standin-browser.desktop
x-scheme-handler/zarorarodozevuv.tarvo=tarvo-standin-program.desktop
EOF

cat <<EOF
HOME=$home
XDG_CONFIG_HOME=$config
XDG_DATA_HOME=$data
XDG_CACHE_HOME=$home/.cache
XDG_STATE_HOME=$home/.local/state
TMPDIR=$home/tmp
EOF
