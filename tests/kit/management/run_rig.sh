#!/usr/bin/env bash
# Starts the control-protocol test rig by hand: prosody on 127.0.0.1 with
# the accounts alice and bob, pubsub.<domain> and the scripted management
# component management.<domain>, until Ctrl-C. Builds the rig first.
#   tests/kit/management/run_rig.sh [--domain localhost] [--scenario rules.json]
set -euo pipefail
top=$(cd "$(dirname "$0")/../../.." && pwd)
"$top/tools/build.sh" test management_rig >/dev/null
exec "$top/build/test/tests/kit/management/management_rig" "$@"
