#!/bin/sh
# Runs the DNS benchmark in private mount and network namespaces (needs
# root): a loopback of its own, where dnsmasq can take port 53, and a
# resolv.conf naming it, seen by glibc and by the program's resolver alike.
set -eu
binary=${1:?usage: run_dns_resolver_bench.sh <dns_resolver_bench binary> [benchmark options]}
shift
conf=$(mktemp)
trap 'rm -f "$conf"' EXIT
echo "nameserver 127.0.0.1" > "$conf"
unshare -mn sh -c 'ip link set lo up && mount --bind "$0" /etc/resolv.conf && exec "$@"' "$conf" "$binary" "$@"
