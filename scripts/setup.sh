#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the fuzzers, the
# benchmarks and the demo need. Idempotent, and quiet when all is there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev          # fuzzers (libFuzzer) and sanitizers
  llvm-14                           # llvm-cov, llvm-profdata: scripts/reliability/coverage.sh
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libplist-dev                      # property-list files (preferences)
  libsystemd-dev                    # sd-bus (distributed notifications)
  dbus-daemon                       # private session bus for tests and demo
  attr                              # getfattr/setfattr, used by tests and the demo
  util-linux                        # setpriv, unshare (tests as another user, private mounts)
  samba samba-vfs-modules smbclient # the Samba peer test: a private smbd with vfs_fruit
  groff-base man-db                 # the man pages' checks (groff -ww, man --warnings)
  systemd                           # systemd-analyze verify of the user units
  dpkg-dev file                     # cpack -G DEB: dpkg-shlibdeps computes the dependencies
  binutils                          # readelf: the install test checks RUNPATH
  libglib2.0-dev shared-mime-info   # content types and their descriptions (GIO), finderd's 'kind'
  libglib2.0-bin gvfs gvfs-daemons dbus-daemon  # gio trash and its Trash backend: the Trash tests run it beside finderd
  libgdk-pixbuf-2.0-dev             # decoding theme icons, finderd's 'iimg'
  adwaita-icon-theme hicolor-icon-theme               # icon themes (PNG icons)
  thunar xvfb x11-apps x11-utils imagemagick libglib2.0-bin attr  # GUI tests: Thunar under Xvfb, xwd/xwininfo screenshots, convert
  desktop-file-utils librsvg2-common libgdk-pixbuf2.0-bin imagemagick  # the Label menu files: desktop-file-validate, the SVG icons drawn
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "setup: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
