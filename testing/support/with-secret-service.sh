#!/bin/sh
# Runs a command against a real Secret Service of its own: a private D-Bus session
# (dbus-run-session) with a gnome-keyring daemon whose login keyring is created and unlocked
# with a throw-away password, under fresh HOME and XDG folders that are removed afterwards.
# Nothing of the caller's own keyring or session bus is touched.
#
#   with-secret-service.sh <program> [arguments...]
#
# The command's exit status is the script's.
set -eu

if [ "$#" -eq 0 ]; then
  echo "usage: with-secret-service.sh <program> [arguments...]" >&2
  exit 2
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/ql-secret-service.XXXXXX")
trap 'rm -rf "$root"' EXIT INT TERM
mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" \
       XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime"
unset DBUS_SESSION_BUS_ADDRESS GNOME_KEYRING_CONTROL SSH_AUTH_SOCK

# Inside the session: start the daemon in the foreground with the login keyring created and
# unlocked by a non-empty password, wait until it owns the Secret Service's bus name (so no
# second daemon is started by D-Bus activation), run the command, then stop the daemon.
status=0
dbus-run-session -- sh -c '
  printf pw | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null &
  daemon=$!
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
          org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q "boolean true"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 200 ] || ! kill -0 "$daemon" 2>/dev/null; then
      echo "with-secret-service: gnome-keyring-daemon did not start" >&2
      kill "$daemon" 2>/dev/null
      exit 125
    fi
    sleep 0.05
  done
  status=0
  "$@" || status=$?
  kill "$daemon" 2>/dev/null
  wait "$daemon" 2>/dev/null
  exit "$status"
' with-secret-service "$@" || status=$?
exit "$status"
