#!/usr/bin/env bash
# Installs what the client needs, builds it and starts it with the given
# arguments: bash tools/run.sh [halyard options]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/install-deps.sh" build
bash "$top/tools/build.sh" release
exec "$top/build/release/startup/halyard" "$@"
