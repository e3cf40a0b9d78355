#!/usr/bin/env bash
# Installs what building, running and testing the panel need: Debian packages
# with apt-get and the front end's npm packages from the lockfile. Idempotent
# and quiet when nothing is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

step() { CURRENT_STEP="$1"; }
trap 'echo "bootstrap: FAILED at step: ${CURRENT_STEP:-?}" >&2' ERR

PACKAGES=(
  build-essential cmake pkg-config git ccache
  libgtest-dev libgmock-dev
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libboost1.81-dev libboost-json1.81-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  clang clang-format clang-tidy libclang-rt-14-dev shellcheck stress-ng
  nodejs
  xvfb xauth x11-utils libx11-dev imagemagick fonts-droid-fallback xdotool
  chromium
  iproute2 util-linux procps
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
  wine64 nsis icoutils zip xdotool
)

step "checking Debian packages"
missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done
# npm may come with the machine's Node.js rather than as a Debian package.
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  echo "bootstrap: installing ${missing[*]}"
  step "apt-get update"
  $SUDO apt-get update -qq
  step "apt-get install ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

step "npm ci (frontend)"
stamp=frontend/node_modules/.package-lock.json
if [ ! -f "$stamp" ] || [ frontend/package-lock.json -nt "$stamp" ]; then
  echo "bootstrap: installing front-end packages (npm ci)"
  (cd frontend && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
