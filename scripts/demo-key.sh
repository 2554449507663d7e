#!/usr/bin/env bash
# The demo's USB key, without USB hardware: a made-up sysfs USB tree with the demo bank's
# key plugged in, and a SoftHSM token holding a signing and an exchange certificate of a
# made-up customer, installed as the key type's provider ("KaifuKey A CSP").
#
#   scripts/demo-key.sh setup     make the token, the provider and the tree (once)
#   scripts/demo-key.sh unplug    take the key out of the tree and tell the running Tarnvik
#   scripts/demo-key.sh plug      put it back and tell Tarnvik
#
# Tarnvik sees the tree and the token through KAVREL_USB_SYSFS=$KEY/usb and
# SOFTHSM2_CONF=$KEY/softhsm2.conf (scripts/demo.sh sets both with KAVREL_DEMO_KEY=1).
# Plugging sends a made-up kernel uevent to Tarnvik's uevent socket (TARNVIK_PID, else
# the running Tarnvik of this build): that needs root. KAVREL_DEMO_KEY_DIR puts the key
# elsewhere than build/bin/demo-key (tests).
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${BUILD_DIR:-build}/bin
KEY=${KAVREL_DEMO_KEY_DIR:-$BIN/demo-key}
MODULE=/usr/lib/softhsm/libsofthsm2.so
DEVICES="$KEY/usb/bus/usb/devices"
PROVIDER='HKLM\SOFTWARE\Microsoft\Cryptography\Defaults\Provider\KaifuKey A CSP'

attribute() { mkdir -p "$DEVICES/$1"; printf '%s\n' "$3" >"$DEVICES/$1/$2"; }

plug_key() {
  # Port 1 of root hub 1: the demo bank's key type A (vendor 4b46, product 0001).
  attribute 1-1 idVendor 4b46
  attribute 1-1 idProduct 0001
  attribute 1-1 bDeviceClass 00
  attribute 1-1 maxchild 0
}

setup() {
  mkdir -p "$KEY/tokens" "$DEVICES"
  cat >"$KEY/softhsm2.conf" <<CONF
directories.tokendir = $(realpath "$KEY/tokens")
objectstore.backend = file
log.level = ERROR
CONF
  export SOFTHSM2_CONF="$KEY/softhsm2.conf"
  if ! softhsm2-util --show-slots 2>/dev/null | grep -q 'Label:.*KaifuKey A'; then
    local work
    work=$(mktemp -d)
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/ca.key" -out "$work/ca.pem" -days 3650 \
      -subj "/C=CN/O=Kavrel Demo Bank/CN=Kavrel Demo Bank CA" 2>/dev/null
    local kind usage serial id
    for kind in sign exchange; do
      if [ $kind = sign ]; then usage=digitalSignature,nonRepudiation; serial=0x1a2b3c01; id=01
      else usage=keyEncipherment,dataEncipherment; serial=0x1a2b3c02; id=02; fi
      openssl req -newkey rsa:2048 -nodes -keyout "$work/$kind.key" -out "$work/$kind.csr" \
        -subj "/C=CN/O=Kavrel Demo Bank/OU=Customers/CN=041@Li Ming@0101234567" 2>/dev/null
      printf 'keyUsage=critical,%s\n' "$usage" >"$work/$kind.ext"
      openssl x509 -req -in "$work/$kind.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -set_serial "$serial" \
        -days 730 -extfile "$work/$kind.ext" -outform der -out "$work/$kind.der" 2>/dev/null
    done
    # A demo token: its PINs guard nothing.
    softhsm2-util --init-token --free --label "KaifuKey A" --so-pin 87654321 --pin 123456 >/dev/null
    for kind in sign exchange; do
      [ $kind = sign ] && id=01 || id=02
      pkcs11-tool --module "$MODULE" --token-label "KaifuKey A" --login --pin 123456 \
        --write-object "$work/$kind.der" --type cert --id $id --label "KaifuKey A" >/dev/null
    done
    rm -rf "$work"
  fi
  # The provider, where the key's driver would install it (the 32-bit program's view).
  KAVREL_ELEVATED=1 "$BIN/kavrel-reg" add "$PROVIDER" /v "Image Path" /d "Z:${MODULE//\//\\}" /f /reg:32 >/dev/null
  KAVREL_ELEVATED=1 "$BIN/kavrel-reg" add "$PROVIDER" /v Type /t REG_DWORD /d 1 /f /reg:32 >/dev/null
  # Root hub 1 with four ports, the key on port 1.
  attribute usb1 idVendor 1d6b
  attribute usb1 idProduct 0002
  attribute usb1 bDeviceClass 09
  attribute usb1 maxchild 4
  plug_key
}

# The running Tarnvik of this build.
tarnvik_pid() {
  local program pid
  program=$(realpath "$BIN/Tarnvik")
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$program" ] && { echo "$pid"; return 0; }
  done
  return 1
}

notify() {
  local pid
  pid=${TARNVIK_PID:-$(tarnvik_pid)} || { echo "demo-key: Tarnvik is not running; the tree changed all the same"; return 0; }
  "$BIN/kavrel-uevent" --pid "$pid" "$1" /devices/pci0000:00/0000:00:14.0/usb1/1-1 \
    SUBSYSTEM=usb DEVTYPE=usb_device PRODUCT=4b46/1/100
}

case "${1:-}" in
  setup) setup ;;
  plug) plug_key; notify add ;;
  unplug) rm -rf "$DEVICES/1-1"; notify remove ;;
  *) echo "usage: $0 setup|plug|unplug" >&2; exit 2 ;;
esac
