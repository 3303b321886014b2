#!/usr/bin/env bash
# Runs a command in a private D-Bus session with a fresh, unlocked GNOME
# Keyring of its own, so tests of the stored session never see or touch the
# user's keyring and parallel runs cannot meet. Everything ends with the
# command: the keyring daemon, its files and the session bus.
#   with_test_keyring.sh <command> [arguments...]
set -euo pipefail

if [[ ${HUB_TEST_KEYRING_INSIDE:-} != 1 ]]; then
  HUB_TEST_KEYRING_INSIDE=1 exec dbus-run-session -- "$0" "$@"
fi
unset HUB_TEST_KEYRING_INSIDE

root=$(mktemp -d "${TMPDIR:-/tmp}/hub-keyring-XXXXXX")
# The daemon does not always end with the bus: end it here, whoever owns the
# service's name on this private bus.
end_daemon() {
  local daemon
  daemon=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null |
    awk '/uint32/ {print $2}') || true
  [[ -n $daemon ]] || return 0
  kill -CONT "$daemon" 2>/dev/null || true  # in case a test left it stopped
  kill -TERM "$daemon" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$daemon" 2>/dev/null || break; sleep 0.02; done
}
trap 'end_daemon; rm -rf "$root"' EXIT
# The keyring files and the daemon's control socket live here, not in $HOME.
export XDG_DATA_HOME=$root/data XDG_RUNTIME_DIR=$root/run
mkdir -p -m 700 "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"

# An empty line as the password creates the "login" keyring, unlocked, and
# makes it the default; with nothing on stdin no keyring would be created.
# (With XDG_RUNTIME_DIR set the daemon's control socket is in the standard
# place, so it prints no GNOME_KEYRING_CONTROL to export.)
eval "$(printf '\n' | gnome-keyring-daemon --unlock --components=secrets)"

# Ready once the daemon owns the service's name (asked first: a call to an
# unowned name would start a second daemon through D-Bus activation) and
# answers with the login keyring as its default.
ready() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true' &&
  dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
    org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null | grep -q '/collection/login"'
}
for _ in $(seq 200); do ready && break; sleep 0.05; done
ready || { echo "with_test_keyring: the keyring never offered its login collection" >&2; exit 1; }

# Tests that need this keyring check for this variable.
export HUB_TEST_SECRET_SERVICE=keyring

"$@"
