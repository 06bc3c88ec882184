#!/usr/bin/env bash
# Installs what building and testing need, when it is missing. Idempotent;
# assumes nothing is on the machine but Debian's apt.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config clang
  libgtest-dev libgmock-dev
  mariadb-server mariadb-client libmariadb3 libmariadbd19
  unixodbc unixodbc-dev iodbc libiodbc2 odbc-mariadb python3-pyodbc libdbd-odbc-perl locales
  openssh-server openssh-client tinyproxy openssl python3-cryptography-vectors putty-tools
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
