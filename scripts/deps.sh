#!/usr/bin/env bash
# Installs with apt-get only the packages that are missing.
#   scripts/deps.sh run    packages to build and run the system
#   scripts/deps.sh test   packages to build and run every test tree
set -euo pipefail

run_packages=(build-essential cmake ninja-build clang pkg-config)
# lld links the programs (and the many test programs) much faster.
run_packages+=(lld)
# The e-mail connections hand each mail to libcurl's SMTP client.
run_packages+=(libcurl4-openssl-dev)
test_packages=(googletest libgtest-dev libbenchmark-dev python3 iproute2 tshark)
# The configuration program's printing tests read their PDFs with pdfinfo
# and pdftotext and print in the DejaVu faces.
test_packages+=(poppler-utils fonts-dejavu-core)
# The control centre's tray test runs a real desktop: an X server, a window
# manager, a tray that starts after mirtel, and xwininfo to see the icon.
test_packages+=(xvfb openbox trayer x11-utils)
# The e-mail end-to-end tests' mail sink (Debian's interpreter only) and the
# mail that proves it.
test_packages+=(python3-aiosmtpd swaks)
# The serial end-to-end tests' lines: pty pairs joined by socat.
test_packages+=(socat)
# The PCI test compares a configuration read through sysfs with lspci.
test_packages+=(pciutils)
# Qt 6 Widgets for the control centre and the configuration program, and
# Qt's own German texts for the standard dialogs of the German program.
gui_packages=(qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n)

wanted=("${run_packages[@]}" "${gui_packages[@]}")
if [[ "${1:-run}" == test ]]; then
  wanted+=("${test_packages[@]}")
  # The S7 end-to-end tests' client peers are npm packages with a native
  # build: node, npm and node's headers. A node that is already there (with
  # its own npm) is kept.
  if ! command -v node > /dev/null || ! command -v npm > /dev/null; then
    wanted+=(nodejs npm libnode-dev)
  fi
fi

# One query for all: one per package took seconds on a busy machine.
installed=" $(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null |
  awk '/ install ok installed$/ { printf "%s ", $1 }' || true)"
missing=()
for pkg in "${wanted[@]}"; do
  [[ "$installed" == *" $pkg "* ]] || missing+=("$pkg")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  # tshark asks whether non-root users may capture; the default (no) holds.
  # One line per package shows the progress of a first install.
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
