#!/usr/bin/env bash
# Installs what building and testing need: Debian packages (when missing) and the npm tools
# that check our output (into tools/node, never globally).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake pkg-config rapidjson-dev libsimdjson-dev libdraco-dev draco libmeshoptimizer-dev
          libcli11-dev libmd-dev libssl-dev libwebp-dev zlib1g-dev libpng-dev libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev valgrind
          python3-dev pybind11-dev python3-pytest parallel bash-completion man-db dpkg-dev file)
# Node.js may come from elsewhere than Debian (its own npm included); ask Debian only when absent.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing Debian packages: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if [ "${GLTF2TO1_SKIP_NPM:-0}" != 1 ] && [ -f tools/node/package.json ] && command -v npm >/dev/null; then
  # Installed again whenever the lock file changed, so that no check runs on stale tools.
  stamp=tools/node/node_modules/.installed-lock
  if [ ! -d tools/node/node_modules ] || ! cmp -s tools/node/package-lock.json "$stamp"; then
    echo "Installing npm tools into tools/node"
    if [ -f tools/node/package-lock.json ]; then
      npm ci --prefix tools/node --no-audit --no-fund --loglevel=error
    else
      npm install --prefix tools/node --no-audit --no-fund --loglevel=error
    fi
    [ -f tools/node/package-lock.json ] && cp tools/node/package-lock.json "$stamp"
  fi
fi
