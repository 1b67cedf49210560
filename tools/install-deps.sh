#!/usr/bin/env bash
# Installs the project's Debian packages from tools/debian-packages.txt.
#   tools/install-deps.sh build   packages to build and run the client
#   tools/install-deps.sh test    those plus every test peer and tool
set -euo pipefail
role=${1:-test}
here=$(cd "$(dirname "$0")" && pwd)
list="$here/debian-packages.txt"

packages=$(awk -v role="$role" '
  /^[[:space:]]*(#|$)/ { next }
  role == "test" || $2 == "build" { print $1 }' "$list")

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
# Node packages the tests use as independent peers (tools/npm/package.json).
install_npm() {
  if [ "$role" = test ] && [ -f "$here/npm/package.json" ]; then
    (cd "$here/npm" && npm install --no-audit --no-fund --loglevel=error >/dev/null)
  fi
}

if [ -z "$missing" ]; then
  echo "install-deps: all $role packages are installed"
  install_npm
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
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
