#!/usr/bin/env bash
# Installs what building, running and testing Pelmora needs on Debian 12 (as root); skips what is there.
#   scripts/install-deps.sh          build and run
#   scripts/install-deps.sh --test   also the peers the tests start and the checking tools
set -euo pipefail

BUILD_PKGS="build-essential clang-14 cmake ninja-build pkg-config ca-certificates
  libgtk-3-dev libwebkit2gtk-4.1-dev libboost1.81-dev libpq-dev libssl-dev libssh-dev libsecret-1-dev libdbus-1-dev
  nlohmann-json3-dev libfmt-dev libbrotli-dev libgtest-dev libgmock-dev
  postgresql-client-15 xdg-utils"
TEST_PKGS="postgresql-15 openssl openssh-server openssh-client gnome-keyring libsecret-tools dbus-daemon dbus-x11
  pgbouncer xvfb xauth webkit2gtk-driver python3 python3-cryptography procps
  ccache shellcheck clang-format-14 clang-tidy-14 libclang-rt-14-dev"

pkgs="$BUILD_PKGS"
[ "${1:-}" = "--test" ] && pkgs="$pkgs $TEST_PKGS"

missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  # keep apt from starting the system's PostgreSQL cluster and sshd
  pol=/usr/sbin/policy-rc.d added=""
  [ -e $pol ] || { printf '#!/bin/sh\nexit 101\n' > $pol; chmod 755 $pol; added=1; }
  apt-get update -qq -o DPkg::Lock::Timeout=600
  # shellcheck disable=SC2086 # a list of package names
  apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 $missing >/dev/null
  [ -z "$added" ] || rm -f $pol
fi

# The page's tool chain needs Node.js 20.19 or newer with npm.
need_node() {
  command -v node >/dev/null && command -v npm >/dev/null || return 0
  node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?1:0)'
}
if need_node; then
  echo "Pelmora's page needs Node.js 20.19 or newer with npm on PATH (found: $(node --version 2>/dev/null || echo none))." >&2
  exit 1
fi
