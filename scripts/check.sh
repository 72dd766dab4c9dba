#!/usr/bin/env bash
# Checks formatting and lint without changing a file; fails on the first finding:
#   clang-format (C++ layout), shellcheck (every shell script), races of awaitables kept to first_of,
#   the page's lint and format checks,
#   clang-tidy (C++ sources, against the compile commands of a configured build folder).
#   scripts/check.sh              everything but clang-tidy
#   PELMORA_CLANG_TIDY=1          clang-tidy too (about one more compile of the sources)
#   PELMORA_CLANG_TIDY=only       clang-tidy alone (the test command runs it once the sanitizer build exists)
#   PELMORA_TIDY_PATHS=regex      the folders clang-tidy reads (default: src|tools, the product's code)
#   PELMORA_TIDY_BUILD_DIR=dir    the build folder whose compile_commands.json clang-tidy reads (default
#                                 build-asan; configured here when it has none)
#   PELMORA_TIDY_JOBS=n           parallel clang-tidy runs (default: the number of processors)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

tidy=${PELMORA_CLANG_TIDY:-0}
if [ "$tidy" != only ]; then
  echo "== clang-format"
  git ls-files -z 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' 'bench/*.hpp' 'tools/*.cpp' \
    'tools/*.hpp' 'fuzz/*.cpp' | xargs -0 -r -n 40 -P "$(nproc)" clang-format-14 --dry-run --Werror

  echo "== shellcheck"
  # Every tracked file that is a shell script by name or by its first line.
  scripts=()
  while IFS= read -r -d '' file; do
    case "${file##*/}" in
      *.sh) scripts+=("$file") ;;
      *.*) ;;
      *) head -n1 "$file" | grep -qE '^#!.*\b(ba|da)?sh\b' && scripts+=("$file") ;;
    esac
  done < <(git ls-files -z)
  shellcheck "${scripts[@]}"

  echo "== races of awaitables"
  # asio's `co_await (a || b)` cancels the loser from the winner's thread while the loser may be completing on
  # another of the run time's threads: every race goes through first_of (src/runtime/first_of.hpp), which runs it on
  # a strand of its own. The only one left outside runs inside a task spawned on its connection's strand.
  # shellcheck disable=SC2016 # perl code, not the shell's
  git ls-files -z 'src/*.cpp' 'src/*.hpp' | xargs -0 perl -0777 -ne '
    BEGIN { %allowed = ("src/runtime/first_of.hpp" => -1, "src/pg/connect/pg_client.cpp" => 1) }
    my $races = () = /co_await\s*\((?:(?!;).)*?\|\|/gs;
    my $limit = $allowed{$ARGV} // 0;
    if ($limit >= 0 && $races > $limit) {
      print STDERR "$ARGV: $races race(s) of awaitables written as co_await (a || b): use first_of (runtime/first_of.hpp)\n";
      $failed = 1;
    }
    END { exit($failed ? 1 : 0) }'

  for script in lint format:check; do
    if node -e 'process.exit(require("./ui/package.json").scripts?.[process.argv[1]] ? 0 : 1)' "$script"; then
      echo "== page: npm run $script"
      if [ ! -f ui/node_modules/.package-lock.json ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then
        (cd ui && npm ci --no-audit --no-fund --loglevel=error)
      fi
      (cd ui && npm run --silent "$script")
    fi
  done
fi

if [ "$tidy" = 0 ]; then
  echo "== checks passed (clang-tidy not asked for)"
  exit 0
fi

echo "== clang-tidy"
build=${PELMORA_TIDY_BUILD_DIR:-$root/build-asan}
if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S . -B "$build" -G Ninja -DPELMORA_BUILD_UI=OFF >/dev/null
fi
# Our own sources only (not the generated asset table); quiet unless something is found.
run-clang-tidy-14 -p "$build" -j "${PELMORA_TIDY_JOBS:-$(nproc)}" -quiet "^$root/(${PELMORA_TIDY_PATHS:-src|tools})/.*\.cpp$" \
  >"$build/clang-tidy.log" 2>&1 || { grep -E 'warning:|error:' -A3 "$build/clang-tidy.log" >&2 || cat "$build/clang-tidy.log" >&2; exit 1; }
echo "== checks passed"
