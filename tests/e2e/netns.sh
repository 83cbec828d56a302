# shellcheck shell=bash
# Network namespaces for the end-to-end scripts (sourced, not run). A case
# that resolves names or opens connections runs in a namespace of its own,
# with lo up and its own hosts file and resolv.conf, so nothing leaves it.
# Making one needs root and `ip netns`; where that fails the case skips
# (exit 77).

NS=""

# make_ns RESOLV_CONF_TEXT [HOSTS_LINES]: the namespace, named in NS, with
# localhost and HOSTS_LINES in its hosts file (both texts take \n escapes).
make_ns() {
  [[ $(id -u) -eq 0 ]] || { echo "skip: needs root for ip netns"; exit 77; }
  command -v ip >/dev/null || { echo "skip: no ip command"; exit 77; }
  local name="tqre2e-$$-$RANDOM"
  ip netns add "$name" 2>/dev/null || { echo "skip: ip netns add failed"; exit 77; }
  NS=$name
  mkdir -p "/etc/netns/$NS"
  printf '127.0.0.1 localhost\n::1 localhost\n%b' "${2:-}" >"/etc/netns/$NS/hosts"
  printf '%b' "$1" >"/etc/netns/$NS/resolv.conf"
  ip netns exec "$NS" ip link set lo up || { echo "skip: cannot bring lo up"; exit 77; }
}

# drop_ns: removes the namespace make_ns made, if any (for the EXIT trap).
drop_ns() {
  if [[ -n $NS ]]; then
    ip netns del "$NS" 2>/dev/null
    rm -rf "/etc/netns/$NS"
    NS=""
  fi
}
