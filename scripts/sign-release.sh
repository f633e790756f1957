#!/usr/bin/env bash
# Release tooling for update packages: packs a version folder, and signs a package in the minisign
# format with an Ed25519 key made by OpenSSL (no minisign program needed).
#
#   sign-release.sh keygen <key-folder>
#       Makes secret.pem (the signing key: keep it offline, never in the repository), key-id (16 hex
#       digits) and public.minisign (the minisign public-key file), and prints the Base64 of
#       public.minisign: the value of the build setting TARVO_UPDATER_PUBLIC_KEY.
#   sign-release.sh pack <version-folder> <package.tar>
#       Packs the folder (the program "zarorarodozevuv-tarvo" and its resources at its top) as a
#       ustar archive of regular files and folders.
#   sign-release.sh sign <key-folder> <package.tar> <version>
#       Writes <package.tar>.minisig (BLAKE2b-512 prehashed, the "ED" form; the trusted comment
#       names the version) and prints its Base64: the manifest's "signature".
set -euo pipefail

usage() { sed -n '5,16p' "$0" >&2; exit 2; }

hex_to_bytes() { printf '%b' "$(printf '%s' "$1" | sed 's/../\\x&/g')"; }

keygen() {
  local dir=$1
  [ ! -e "$dir/secret.pem" ] || { echo "error: $dir/secret.pem exists" >&2; exit 1; }
  mkdir -p "$dir"
  (umask 077 && openssl genpkey -algorithm ed25519 -out "$dir/secret.pem")
  openssl rand -hex 8 > "$dir/key-id"
  local key_id shown
  key_id=$(cat "$dir/key-id")
  # minisign shows the id as the little-endian number, most significant digit first.
  shown=$(printf '%s' "$key_id" | sed 's/../& /g' | awk '{for (i = NF; i > 0; i--) printf "%s", toupper($i)}')
  {
    printf 'untrusted comment: minisign public key %s\n' "$shown"
    { printf 'Ed'; hex_to_bytes "$key_id"; openssl pkey -in "$dir/secret.pem" -pubout -outform DER | tail -c 32; } |
      openssl base64 -A
    printf '\n'
  } > "$dir/public.minisign"
  openssl base64 -A < "$dir/public.minisign"
  printf '\n'
}

pack() {
  local folder=$1 package=$2
  [ -x "$folder/zarorarodozevuv-tarvo" ] || { echo "error: $folder holds no program zarorarodozevuv-tarvo" >&2; exit 1; }
  tar --format=ustar --dereference --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 \
    -C "$folder" -cf "$package" .
}

sign() {
  local dir=$1 package=$2 version=$3
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  local trusted
  trusted=$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "$(basename "$package")" "$version")
  openssl dgst -blake2b512 -binary "$package" > "$work/digest"
  openssl pkeyutl -sign -rawin -inkey "$dir/secret.pem" -in "$work/digest" -out "$work/signature"
  # The global signature covers the signature bytes followed by the trusted comment.
  { cat "$work/signature"; printf '%s' "$trusted"; } > "$work/global-message"
  openssl pkeyutl -sign -rawin -inkey "$dir/secret.pem" -in "$work/global-message" -out "$work/global"
  {
    printf 'untrusted comment: signature from the release key\n'
    { printf 'ED'; hex_to_bytes "$(cat "$dir/key-id")"; cat "$work/signature"; } | openssl base64 -A
    printf '\ntrusted comment: %s\n' "$trusted"
    openssl base64 -A < "$work/global"
    printf '\n'
  } > "$package.minisig"
  openssl base64 -A < "$package.minisig"
  printf '\n'
}

case "${1:-}" in
  keygen) [ $# -eq 2 ] || usage; keygen "$2" ;;
  pack) [ $# -eq 3 ] || usage; pack "$2" "$3" ;;
  sign) [ $# -eq 4 ] || usage; sign "$2" "$3" "$4" ;;
  *) usage ;;
esac
