#!/usr/bin/env bash
# Sets up the machine, builds, and runs every test: GoogleTest through CTest, then the
# page end-to-end tests (Playwright with Debian's chromium) when there are any.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
(cd "$BUILD_DIR" && ctest --output-on-failure -j"$(nproc)" --timeout 300)
if compgen -G "tests/e2e/*.test.mjs" >/dev/null; then
  # The suite takes about 6 minutes; a test file that never ends fails the run in good
  # time instead of holding it.
  timeout --kill-after=60 45m node --test --test-concurrency=1 tests/e2e/
fi
