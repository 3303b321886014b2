#!/usr/bin/env bash
# Runs a command in a private D-Bus session with a fresh, unlocked GNOME
# Keyring of its own, so tests of the stored session never see or touch the
# user's keyring and parallel runs cannot meet. Everything ends with the
# command: the session bus closes and the keyring daemon follows it.
#   with_test_keyring.sh <command> [arguments...]
set -euo pipefail

if [[ ${HUB_TEST_KEYRING_INSIDE:-} != 1 ]]; then
  HUB_TEST_KEYRING_INSIDE=1 exec dbus-run-session -- "$0" "$@"
fi
unset HUB_TEST_KEYRING_INSIDE

root=$(mktemp -d "${TMPDIR:-/tmp}/hub-keyring-XXXXXX")
trap 'rm -rf "$root"' EXIT
# The keyring files and the daemon's control socket live here, not in $HOME.
export XDG_DATA_HOME=$root/data XDG_RUNTIME_DIR=$root/run
mkdir -p -m 700 "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"

# An empty line as the password creates the "login" keyring, unlocked, and
# makes it the default; with nothing on stdin no keyring would be created.
eval "$(printf '\n' | gnome-keyring-daemon --unlock --components=secrets)"
if [[ -z ${GNOME_KEYRING_CONTROL:-} ]]; then
  echo "with_test_keyring: gnome-keyring-daemon did not start" >&2
  exit 1
fi
export GNOME_KEYRING_CONTROL

owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'
}
for _ in $(seq 200); do owned && break; sleep 0.05; done
owned || { echo "with_test_keyring: the keyring never appeared on the session bus" >&2; exit 1; }

"$@"
