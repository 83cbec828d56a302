# shellcheck shell=bash
# Sourced by the scripts that install what they need on Debian 12.

# need_root WHAT: ends the script unless it runs as root, naming WHAT it
# would have installed.
need_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "${0##*/}: missing $1; run as root" >&2
    exit 1
  fi
}

# apt_update: the package lists, fetched once per script run.
apt_update() {
  if [ -z "${_apt_updated:-}" ]; then
    DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null
    _apt_updated=1
  fi
}

# require_packages PKG...: installs the Debian packages of the list that are
# missing (root needed only then); silent when all are there.
require_packages() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  need_root "packages (${missing[*]})"
  echo "${0##*/}: installing ${missing[*]}" >&2
  apt_update
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" \
    >/dev/null
}
