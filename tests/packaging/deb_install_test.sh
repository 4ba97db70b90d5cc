#!/usr/bin/env bash
# deb_install_test.sh DEB_FOLDER VERSION
# Installs the package with apt as a user would, runs the program from /usr/bin, removes it
# again. It changes the machine, so it runs only as root on a CI machine (CI=true), which is
# thrown away afterwards; elsewhere it is skipped (exit 77).
set -euo pipefail
folder=$1 version=$2
if [ "$(id -u)" -ne 0 ] || [ "${CI:-}" != true ]; then
  echo "skipped: changes the system; runs as root with CI=true only"
  exit 77
fi
if dpkg-query -W -f='${Status}' lm-updater 2>/dev/null | grep -q "install ok installed"; then
  echo "lm-updater is installed already; this test would remove it"
  exit 77
fi
debs=("$folder"/lm-updater_"$version"-*_*.deb)
[ -f "${debs[0]}" ] || { echo "no package in $folder"; exit 1; }

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --no-install-recommends "$(realpath "${debs[0]}")"
[ "$(/usr/bin/lm-updater --version)" = "lm-updater $version" ]
[ "$(/usr/bin/lm-updater-demo --version)" = "lm-updater-demo $version" ]
test -f /usr/lib/udev/rules.d/60-lm-updater.rules
man -w lm-updater >/dev/null

apt-get remove -y -qq lm-updater
for path in /usr/bin/lm-updater /usr/bin/lm-updater-demo /usr/lib/udev/rules.d/60-lm-updater.rules; do
  if [ -e "$path" ]; then echo "$path left behind"; exit 1; fi
done
echo "installed, ran and removed ${debs[0]}"
