#!/usr/bin/env bash
# Configures and builds one build type into build/<type>.
#   tools/build.sh release   the client alone (no tests, no benchmarks)
#   tools/build.sh test      gcc, tests, fuzz seed replay and benchmarks
#   tools/build.sh asan      clang with AddressSanitizer, UBSan and libFuzzer
# Extra arguments go to the build tool (e.g. a target name).
set -euo pipefail
type=${1:-test}
shift || true
top=$(cd "$(dirname "$0")/.." && pwd)
dir="$top/build/$type"
# Let ccache share results between clones in different folders.
export CCACHE_BASEDIR="$top"
export CCACHE_NOHASHDIR=true
case "$type" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALYARD_TESTS=OFF -DHALYARD_BENCH=OFF) ;;
  test)    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DHALYARD_TESTS=ON -DHALYARD_BENCH=ON) ;;
  asan)    args=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
                 -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_C_FLAGS_DEBUG="-g -O1"
                 -DHALYARD_SANITIZE=ON -DHALYARD_FUZZ=ON -DHALYARD_TESTS=ON -DHALYARD_BENCH=OFF) ;;
  *) echo "build.sh: unknown build type '$type' (release, test, asan)" >&2; exit 2 ;;
esac
cmake -S "$top" -B "$dir" -G Ninja "${args[@]}"
cmake --build "$dir" -- "$@"
