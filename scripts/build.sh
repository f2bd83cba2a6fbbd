#!/usr/bin/env bash
# Configures and builds one preset (default: release) with a job per core,
# or CMAKE_BUILD_PARALLEL_LEVEL jobs. Usage: scripts/build.sh [preset]
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-release}
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
