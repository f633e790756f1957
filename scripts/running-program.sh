# Sourced by install.sh and uninstall.sh: finds and ends a running copy of the program.

# The application id of the build whose CMakeCache.txt is $1 (a build setting), else the default.
configured_app_id() {
  local configured=""
  [ -f "$1" ] && configured=$(sed -n 's/^TARVO_APP_IDENTIFIER:[A-Z]*=//p' "$1")
  echo "${configured:-net.tarvo.vo.Zarorarodozevuv}"
}

# Ends the copy of the program that owns the name $1 on this session's bus, as its tray's Exit
# does (the application's "quit" action), and waits until it has let go of the name. Returns 0
# when one was running and has ended, 1 when none was running, 2 when it did not end.
quit_running_program() {
  local app_id=$1 waited=0 object_path
  command -v gdbus >/dev/null || return 1
  # No session bus, no running copy to reach (and gdbus is kept from starting a bus of its own).
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ] || return 1
  owns_name() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner "$app_id" 2>/dev/null | grep -q true
  }
  owns_name || return 1
  echo "== ending the running program ($app_id)"
  # The application's object: its id with "." as "/" and "-" as "_".
  object_path=/${app_id//./\/}
  object_path=${object_path//-/_}
  gdbus call --session --dest "$app_id" --object-path "$object_path" \
    --method org.freedesktop.Application.ActivateAction quit '[]' '{}' >/dev/null || true
  while owns_name; do
    ((waited++ < 100)) || { echo "the running program did not end within 10 s" >&2; return 2; }
    sleep 0.1
  done
}

# As quit_running_program, but a copy that does not end stops the calling script $2 with advice.
# Returns 0 when one was running and has ended, 1 when none was running.
quit_running_program_or_stop() {
  local status=0
  quit_running_program "$1" || status=$?
  if ((status == 2)); then
    echo "$2: end the running program from its tray menu (Exit), then run this again" >&2
    exit 1
  fi
  return "$status"
}
