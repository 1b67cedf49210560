#!/usr/bin/env bash
# Installs the project's Debian packages from tools/debian-packages.txt.
#   tools/install-deps.sh build   packages to build and run the client
#   tools/install-deps.sh test    those plus every test peer and tool
# Runs apt-get as root: directly when run as root, through sudo otherwise.
set -euo pipefail
role=${1:-test}
case "$role" in
  build|test) ;;
  *) echo "install-deps: unknown role '$role' (build, test)" >&2; exit 2 ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
list="$here/debian-packages.txt"

packages=$(awk -v role="$role" '
  /^[[:space:]]*(#|$)/ { next }
  role == "test" || $2 == "build" { print $1 }' "$list")

missing=""
for p in $packages; do
  # A Node.js installed from outside Debian bundles its own npm and conflicts
  # with Debian's npm package: an npm that already runs is enough.
  if [ "$p" = npm ] && command -v npm >/dev/null 2>&1; then
    continue
  fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

# Node packages the tests use as independent peers, exactly as the lockfile
# in tools/npm pins them (npm ci). A tree that npm ci already made from the
# current lockfile is kept.
install_npm() {
  [ "$role" = test ] && [ -f "$here/npm/package-lock.json" ] || return 0
  local made="$here/npm/node_modules/.package-lock.json"
  if [ -f "$made" ] && [ "$made" -nt "$here/npm/package-lock.json" ]; then
    return 0
  fi
  echo "install-deps: npm ci in tools/npm"
  (cd "$here/npm" && npm ci --no-audit --no-fund --loglevel=error)
}

if [ -z "$missing" ]; then
  echo "install-deps: all $role packages are installed"
  install_npm
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: these Debian packages are missing:$missing" >&2
    echo "install-deps: installing them needs root, and sudo is not installed: run the same command" >&2
    echo "install-deps: again as root (after su -), or install sudo and give your user the right to use it." >&2
    exit 1
  fi
  sudo="sudo"
fi
echo "install-deps: installing$missing"
$sudo apt-get update -q
# Services that come with some test peers (prosody, coturn, dnsmasq) must not
# start on installation: the tests start their own on 127.0.0.1.
policy=/usr/sbin/policy-rc.d
made_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  made_policy=1
fi
trap 'if [ $made_policy = 1 ]; then $sudo rm -f "$policy"; fi' EXIT
# shellcheck disable=SC2086
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
install_npm
