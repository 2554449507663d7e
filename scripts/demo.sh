#!/usr/bin/env bash
# Sets up the machine, builds, and runs Tarnvik on the demo deployment against the
# local assistant server.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
if [ ! -x build/bin/Tarnvik ]; then
  echo "Built the platform layer and tools into build/bin; the Tarnvik window is not built yet."
  exit 0
fi
exec build/bin/Tarnvik "$@"
