#!/usr/bin/env bash
# Runs an end-to-end test of the desktop application under a virtual X server.
# Usage: run_e2e.sh APP_EXECUTABLE REPO_ROOT [TEST_FILE]
# TEST_FILE (relative to REPO_ROOT) defaults to app/shell/tests/shell.e2e.test.mjs.
# Needs node_modules at the repository root (npm ci) for playwright-core.
set -euo pipefail
app=$1
repo=$2
test_file=${3:-app/shell/tests/shell.e2e.test.mjs}
cd "$repo"
if [[ ! -d node_modules/playwright-core ]]; then
  echo "node_modules/playwright-core is missing: run \"npm ci\" in $repo first" >&2
  exit 1
fi
export QUELT_SHELL=$app
exec xvfb-run -a -s "-screen 0 1280x800x24" \
  node --test --test-concurrency=1 "$test_file"
