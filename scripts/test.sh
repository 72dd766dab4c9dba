#!/usr/bin/env bash
# Builds Pelmora and runs every check and test against real peers (PostgreSQL, sshd, pgbouncer,
# gnome-keyring) started on loopback:
#   1. formatting and lint (scripts/check.sh; clang-tidy runs after the tests)
#   2. the Release build: the app the end-to-end tests drive
#   3. the page's tests
#   4. the C++ tests, built with AddressSanitizer and UndefinedBehaviorSanitizer, all of them
#   5. the concurrency-heavy C++ suites again, built with ThreadSanitizer
#   6. the end-to-end tests of the real app under Xvfb
# The C++ tests are built only with the sanitizers; ccache shares work between the builds and runs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh --test
export CCACHE_BASEDIR=$root GTEST_COLOR=no

started=$SECONDS
phase() { echo "== $1 (at $((SECONDS - started)) s)"; }

# The sanitizer builds: -O1 with line tables compiles fast and gives stacks with file and line; assertions stay
# on. -fsanitize=function is left out: clang 14 cannot emit its check data for split coroutines.
san_flags="-O1 -gline-tables-only -fno-omit-frame-pointer"
asan_flags="$san_flags -fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined"
tsan_flags="$san_flags -fsanitize=thread"
configure() {  # build folder, then extra cmake arguments
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" >/dev/null
}
# The sanitizer builds embed the page that the Release build made (ui/dist).
configure build-asan -DCMAKE_BUILD_TYPE=Sanitize -DPELMORA_BUILD_UI=OFF -DCMAKE_CXX_FLAGS="$asan_flags"
configure build-tsan -DCMAKE_BUILD_TYPE=Sanitize -DPELMORA_BUILD_UI=OFF -DCMAKE_CXX_FLAGS="$tsan_flags"
configure build -DCMAKE_BUILD_TYPE=Release -DPELMORA_BUILD_TESTS=OFF

phase "formatting and lint"
PELMORA_TIDY_BUILD_DIR=$root/build-asan bash scripts/check.sh

phase "Release build"
cmake --build build

# the MCP TypeScript SDK, the reference client of the Assistant's tool server tests
(cd tests/assistant/mcp_sdk && npm ci --silent --no-audit --no-fund)

phase "page tests"
(cd ui && npm test --silent)

phase "AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake --build build-asan --target pelmora_tests pelmora_shell_tests

phase "ThreadSanitizer build"
cmake --build build-tsan --target pelmora_tests


# The suites where threads meet: sessions and their drivers, the statement runner, cancelling, the pooler,
# COPY, the SSH tunnel, the script runner, the run time and the running-operation registry.
tsan_suites="Session*:ClientChain.*:CancelQuery.*:RunSql*:PoolerRun.*:CopyIn.*:Tunnel.*:ScriptRuns.*:Runtime.*"
tsan_suites="$tsan_suites:RunningRegistry.*:SplitterOnServer.*"

phase "C++ and end-to-end tests against the real peers"
sanitizers=$root/tests/sanitizers
bash scripts/services.sh run -- bash -c '
  set -euo pipefail
  cd "$0"
  started=$1
  phase() { echo "== $1 (at $((SECONDS + started)) s)"; }
  # A test still running after PELMORA_TEST_LIMIT_S seconds stops the run with its name and every stack.
  phase "C++ tests (AddressSanitizer + UndefinedBehaviorSanitizer)"
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions=$2/lsan.supp:print_suppressions=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    xvfb-run -a -s "-screen 0 1280x800x24" build-asan/pelmora_tests --gtest_brief=1
  ASAN_OPTIONS=detect_leaks=0 xvfb-run -a -s "-screen 0 1280x800x24" build-asan/pelmora_shell_tests --gtest_brief=1
  phase "the splitter with each narrower reading (the run above used the widest this processor has)"
  for reading in plain avx2; do
    PELMORA_SPLIT_READING=$reading ASAN_OPTIONS=detect_leaks=1 \
      LSAN_OPTIONS=suppressions=$2/lsan.supp:print_suppressions=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      build-asan/pelmora_tests --gtest_brief=1 --gtest_filter="SqlSplitter.*:SplitScan.*:StatementClassification.*:SplitterOnServer.*"
  done
  phase "C++ concurrency suites (ThreadSanitizer)"
  TSAN_OPTIONS=suppressions=$2/tsan.supp:halt_on_error=1:second_deadlock_stack=1 PELMORA_TEST_LIMIT_S=400 \
    xvfb-run -a -s "-screen 0 1280x800x24" build-tsan/pelmora_tests --gtest_brief=1 --gtest_filter="$3"
  phase "end-to-end tests"
  cd e2e
  PELMORA_APP="$0/build/pelmora" xvfb-run -a -s "-screen 0 1280x800x24" \
    node --test --test-concurrency=1 --test-timeout=480000 --test-reporter=spec
' "$root" "$((SECONDS - started))" "$sanitizers" "$tsan_suites"
# clang-tidy reads the sources against the sanitizer build's compile commands; it runs after the tests, so
# that the timing of none of them shares the processors with it.
phase "clang-tidy"
PELMORA_CLANG_TIDY=only PELMORA_TIDY_BUILD_DIR="$root/build-asan" bash scripts/check.sh
phase "all checks and tests passed"
