#!/usr/bin/env bash
# Shows the program at work against a local stand-in for the cloud, on this computer only:
#   1. builds the stand-in (tests/standin) in build-demo/ and starts it: moto seeded with sample
#      photos of two devices, and the service's web API and web site over HTTPS with a test CA,
#      on fixed loopback ports;
#   2. builds the program in build-demo/ against it (the loopback endpoints, the test CA and the
#      stand-in's update key as build settings; an installed program knows none of this), with
#      its resources (help, translations) linked beside it, where an installed program has them;
#   3. starts the program in a throwaway home (settings, credentials and Pictures in /tmp), in
#      which a small scripted browser answers the sign-in page and hands the sign-in link back
#      (tests/standin/prepare_home.sh).
# Then: answer the first-start question, tray menu "Log in" (the scripted browser signs in, and
# the settings window opens), and save the settings once (OK): the first save starts the
# downloads, and the photos land in Pictures/Transferred of the throwaway home (README.md, "Trying
# it without the cloud", says where each goes). "Check latest images now" checks again. Ctrl-C
# stops everything and removes the throwaway home. moto comes from the project's Python
# environment (scripts/python-env.sh).
#
#   scripts/demo.sh            ports 47801 (service) and 47802 (moto); TARVO_DEMO_SERVICE_PORT and
#                              TARVO_DEMO_MOTO_PORT choose others. A taken port stops the demo.
#                              JOBS sets how many build jobs run at once (one per processor).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/jobs.sh"
build=$root/build-demo
state=$build/standin           # kept between runs: the build trusts its CA and update key
service_port=${TARVO_DEMO_SERVICE_PORT:-47801}
moto_port=${TARVO_DEMO_MOTO_PORT:-47802}
program_name=zarorarodozevuv-tarvo
python=$(bash "$root/scripts/python-env.sh")   # moto and botocore, pinned by requirements.lock

home=$(mktemp -d "${TMPDIR:-/tmp}/tarvo-demo-home-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$home"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== building the stand-in in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target tarvo-standin

echo "== starting the stand-in (service 127.0.0.1:$service_port, moto 127.0.0.1:$moto_port)"
rm -f "$state/endpoints.json"
"$python" "$root/tests/standin/run_standin.py" --standin "$build/tests/tarvo-standin" --state-dir "$state" \
  --service-port "$service_port" --moto-port "$moto_port" &
pids+=($!)
until [ -f "$state/endpoints.json" ]; do
  kill -0 "${pids[0]}" 2>/dev/null || { echo "demo: the stand-in did not start (see above)" >&2; exit 1; }
  sleep 0.2
done

echo "== building the program against the stand-in"
settings=()
while IFS= read -r setting; do settings+=("-D$setting"); done < <(
  "$python" -c 'import json, sys
for name, value in json.load(open(sys.argv[1]))["cmake_cache"].items(): print(f"{name}={value}")' "$state/endpoints.json")
cmake -S "$root" -B "$build" "${settings[@]}" >/dev/null
cmake --build "$build" -j "$jobs" --target "$program_name"
program=$(find "$build" -maxdepth 3 -type f -name "$program_name" -perm -u+x | head -n 1)
[ -n "$program" ] || { echo "demo: $program_name was not built" >&2; exit 1; }

echo "== preparing the throwaway home $home"
while IFS= read -r variable; do export "${variable?}"; done < <(
  bash "$root/tests/standin/prepare_home.sh" "$home" "$program" "$state/tls/ca.pem")

"$python" - "$state/endpoints.json" <<'EOF'
import json, sys
e = json.load(open(sys.argv[1]))
print("== the stand-in")
print(f"   service      {e['service']}  (sign-in page: {e['service']}/getLogin, last link: {e['sign_in_link_url']})")
print(f"   storage      {e['moto']}  (user {e['user_id']}, {len(e['seeded'])} photos on two devices)")
print(f"   notices      {e['notices_url']}")
print(f"   offer update write {e['update_manifest']}, packages in {e['releases_dir']}")
EOF
echo "== starting $program (photos go to $home/Pictures/Transferred); Ctrl-C ends the demo"
"$program" &
pids+=($!)
wait "${pids[1]}"
