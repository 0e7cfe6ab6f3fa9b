#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the service need.
# Quiet and quick when everything is present: apt-get update runs only when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git lld
  qtbase5-dev qtbase5-dev-tools qtbase5-private-dev libqt5sql5-psql libqt5sql5-sqlite
  libqt5websockets5-dev qtpositioning5-dev qtdeclarative5-dev
  libboost1.74-dev libboost-log1.74-dev libboost-program-options1.74-dev
  libboost-thread1.74-dev libboost-date-time1.74-dev libboost-system1.74-dev
  libyaml-cpp-dev libcpp-httplib-dev libmsgsl-dev libssl-dev libcrypt-dev libpq-dev libsqlite3-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstrtspserver-1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-tools
  libgtest-dev libgmock-dev libbenchmark-dev
  postgresql-15 postgresql-15-postgis-3 postgresql-client-15
  time tzdata iproute2 util-linux curl openssl ffmpeg systemd python3
)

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
  # Never wait for a password: without root or password-less sudo, say what is missing and stop.
  if ! sudo -n true 2>/dev/null; then
    echo "Missing Debian packages (install them as root): ${missing[*]}" >&2
    exit 1
  fi
  SUDO="sudo -n"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
