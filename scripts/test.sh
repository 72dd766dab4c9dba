#!/usr/bin/env bash
# Builds Pelmora and runs every test: the C++ tests, the page's tests and the end-to-end tests of the real
# app under Xvfb, against real peers (PostgreSQL, sshd, pgbouncer, gnome-keyring) started on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh --test
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build

echo "== page tests"
(cd ui && npm test --silent)

echo "== C++ and end-to-end tests against the real peers"
bash scripts/services.sh run -- bash -c '
  set -euo pipefail
  cd "$0"
  export GTEST_COLOR=no
  echo "== C++ tests"
  # A test still running after PELMORA_TEST_LIMIT_S seconds stops the run with its name and every stack.
  xvfb-run -a -s "-screen 0 1280x800x24" build/pelmora_tests --gtest_brief=1
  xvfb-run -a -s "-screen 0 1280x800x24" build/pelmora_shell_tests --gtest_brief=1
  echo "== end-to-end tests"
  cd e2e
  PELMORA_APP="$0/build/pelmora" xvfb-run -a -s "-screen 0 1280x800x24" \
    node --test --test-concurrency=1 --test-timeout=240000 --test-reporter=spec
' "$root"
echo "== all tests passed"
