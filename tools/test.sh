#!/usr/bin/env bash
# Installs every package, checks the includes against the module graph
# (tools/check_layers.py), builds the plain and the sanitized build types and
# runs the whole test suite in both: bash tools/test.sh
# The sanitized run also gives every fuzz target a short libFuzzer run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
bash "$top/tools/install-deps.sh" test

echo "== layering check"
python3 "$top/tools/check_layers.py"

echo "== plain build (gcc)"
bash "$top/tools/build.sh" test
status=0
(cd "$top/build/test" && ctest --output-on-failure -j "$jobs" --timeout 600) || status=1

echo "== sanitized build (clang, ASan + UBSan, libFuzzer)"
bash "$top/tools/build.sh" asan
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$top/build/asan" && ctest --output-on-failure -j "$jobs" --timeout 900) || status=1
exit $status
