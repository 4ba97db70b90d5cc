#!/usr/bin/env bash
# deb_install_test.sh DEB_FOLDER VERSION
# Installs the packages with apt as a user would: the command line alone first (it must pull
# no Qt), then the window; runs the programs from /usr/bin and removes both again. It changes
# the machine, so it runs only as root on a CI machine (CI=true), which is thrown away
# afterwards; elsewhere it is skipped (exit 77).
set -euo pipefail
folder=$1 version=$2
if [ "$(id -u)" -ne 0 ] || [ "${CI:-}" != true ]; then
  echo "skipped: changes the system; runs as root with CI=true only"
  exit 77
fi
for package in lm-updater lm-updater-cli; do
  if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    echo "$package is installed already; this test would remove it"
    exit 77
  fi
done
cli_debs=("$folder"/lm-updater-cli_"$version"-*_*.deb)
gui_debs=("$folder"/lm-updater_"$version"-*_*.deb)
if [ ! -f "${cli_debs[0]}" ] || [ ! -f "${gui_debs[0]}" ]; then echo "no packages in $folder"; exit 1; fi
cli_deb=$(realpath "${cli_debs[0]}") gui_deb=$(realpath "${gui_debs[0]}")

export DEBIAN_FRONTEND=noninteractive
# Another package manager on the machine (an unattended upgrade, a second install) holds the
# dpkg lock for a while: apt waits for it rather than failing at once.
apt=(apt-get -o DPkg::Lock::Timeout=120)
# What apt would add for the command line alone: no Qt among it.
pulled=$(apt-get install -s --no-install-recommends "$cli_deb" | sed -n 's/^Inst \([^ ]*\).*/\1/p')
if grep -i 'qt' <<<"$pulled"; then
  echo "installing lm-updater-cli alone pulls Qt:"; echo "$pulled"; exit 1
fi
"${apt[@]}" install -y -qq --no-install-recommends "$cli_deb"
[ "$(/usr/bin/lm-updater-cli --version | head -n 1)" = "lm-updater-cli $version" ]  # then the image set
test -f /usr/lib/udev/rules.d/60-lm-updater.rules
test -f /usr/share/bash-completion/completions/lm-updater-cli
man -w lm-updater-cli >/dev/null

"${apt[@]}" install -y -qq --no-install-recommends "$gui_deb"
[ "$(/usr/bin/lm-updater --version)" = "lm-updater $version" ]
[ "$(/usr/bin/lm-updater-demo --version)" = "lm-updater-demo $version" ]
man -w lm-updater >/dev/null

"${apt[@]}" remove -y -qq lm-updater lm-updater-cli
for path in /usr/bin/lm-updater /usr/bin/lm-updater-demo /usr/bin/lm-updater-cli \
            /usr/lib/udev/rules.d/60-lm-updater.rules; do
  if [ -e "$path" ]; then echo "$path left behind"; exit 1; fi
done
echo "installed, ran and removed $cli_deb and $gui_deb"
