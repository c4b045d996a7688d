#!/usr/bin/env bash
# Installs every Debian package in scripts/packages.txt (without Recommends).
# Does nothing when all of them are already present.
set -euo pipefail
cd "$(dirname "$0")"

mapfile -t PACKAGES < <(sed 's/#.*//' packages.txt | tr -s ' \t' '\n' | sed '/^$/d')

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

install() {
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

echo "Installing missing packages: ${missing[*]}"
# Fetch the package lists when there are none; when the ones there are too old
# to install from, fetch them again and retry.
if ! compgen -G '/var/lib/apt/lists/*_Packages*' > /dev/null; then
  $SUDO apt-get update -qq
fi
if ! install; then
  $SUDO apt-get update -qq
  install
fi
