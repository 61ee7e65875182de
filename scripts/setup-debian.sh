#!/usr/bin/env bash
# Installs the Debian packages the build and the tests use, only those missing. Each area lists its own packages in
# scripts/packages/*.txt (one package per line, '#' starts a comment). Safe to run again and again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mapfile -t wanted < <(cat "$here"/packages/*.txt | sed 's/#.*//' | tr -s ' \t' '\n' | sed '/^$/d' | sort -u)
missing=()
for p in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# Another package manager may hold dpkg's or apt's locks (a desktop's automatic updates, another install): wait for it,
# up to TAVREN_APT_LOCK_TIMEOUT seconds (10 minutes unless set), saying which lock and which process it waits for.
# apt-get gives up at once on a held lock (the package lists', the download folder's, dpkg's) and names its holder:
# a command refused for a lock is run again every 3 s until the time is up. (apt-get's own wait for dpkg's lock,
# DPkg::Lock::Timeout, is not used: it waits without a word under -qq, and covers neither of the others.)
lock_timeout=${TAVREN_APT_LOCK_TIMEOUT:-600}
apt_get() {
  local deadline=$((SECONDS + lock_timeout)) errors status held said=""
  errors=$(mktemp)
  while :; do
    status=0
    $sudo apt-get "$@" 2> "$errors" || status=$?
    held=""
    if [ "$status" -ne 0 ] && grep -q -e 'Could not get lock' -e 'Unable to lock' "$errors"; then
      held=$(grep -m1 -e 'Could not get lock' -e 'Unable to lock' "$errors" | sed 's/^E: //')
    fi
    if [ -n "$held" ] && [ "$SECONDS" -lt "$deadline" ]; then
      if [ "$held" != "$said" ]; then
        echo "Waiting for another package manager (up to $((deadline - SECONDS)) s more): $held" >&2
        said=$held
      fi
      sleep 3
      continue
    fi
    cat "$errors" >&2
    rm -f "$errors"
    [ -z "$held" ] || echo "Gave up waiting for another package manager after ${lock_timeout} s (TAVREN_APT_LOCK_TIMEOUT sets the wait)" >&2
    return "$status"
  done
}

# Refresh the package lists when they are missing or older than a day.
if [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*Packages*' -mmin -1440 2>/dev/null | head -1)" ]; then
  apt_get update -qq
fi
apt_get install -y -qq --no-install-recommends "${missing[@]}"
