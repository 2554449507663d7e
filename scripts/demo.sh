#!/usr/bin/env bash
# Sets up the machine, builds, and runs Tarnvik on the demo deployment against the
# local assistant server.
#
# The demo deployment lives in build/bin, the program's folder: the check list's key
# pair (made on the first run, never committed), deployment.ini, and the demo check
# list (demo/checklist.xml) packed for the server. The server answers on
# https://127.0.0.1:8888/ (KAVREL_DEMO_PORT picks another port) while Tarnvik runs.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh

BIN=${BUILD_DIR:-build}/bin
PORT=${KAVREL_DEMO_PORT:-8888}
ORIGIN="https://127.0.0.1:$PORT/"
STATE="$BIN/demo-server"
MARK="; demo deployment, written by scripts/demo.sh"

# The key pair, once: the private key goes with the program, the public key to the
# bank's side (here, the packing below).
if [ ! -f "$BIN/checklist-key.der" ] || [ ! -f "$BIN/checklist-key.pem" ]; then
  rm -f "$BIN/checklist-key.der" "$BIN/checklist-key.pem"
  "$BIN/kavrel-pack" keygen "$BIN/checklist-key.der" "$BIN/checklist-key.pem"
fi

# The bank's signing pair, once: the demo deployment takes signed check lists only.
if [ ! -f "$BIN/checklist-signing.pem" ] || [ ! -f "$BIN/checklist-signing-public.pem" ]; then
  rm -f "$BIN/checklist-signing.pem" "$BIN/checklist-signing-public.pem"
  "$BIN/kavrel-pack" keygen --signing "$BIN/checklist-signing.pem" "$BIN/checklist-signing-public.pem"
fi

# The check list is written for port 8888; the packed copy names the port in use.
mkdir -p "$BIN/demo" "$STATE"
sed "s#https://127\.0\.0\.1:8888/#$ORIGIN#g" demo/checklist.xml >"$BIN/demo/checklist.xml"
"$BIN/kavrel-pack" pack --sign "$BIN/checklist-signing.pem" "$BIN/checklist-key.pem" "$BIN/demo/checklist.xml" \
  "$BIN/demo/checklist.body"

# deployment.ini: written when missing or ours, keeping its token key.
INI="$BIN/deployment.ini"
if [ ! -f "$INI" ] || grep -qxF "$MARK" "$INI"; then
  TOKEN=$( (grep -s '^token_key=' "$INI" || true) | head -n 1 | cut -d= -f2-)
  [ ${#TOKEN} -eq 32 ] || TOKEN=$(openssl rand -hex 16)
  cat >"$INI" <<EOF
$MARK
[deployment]
rsa_private_key=checklist-key.der
token_key=$TOKEN
server_base=${ORIGIN}Assistant_Manage_Pelcor/
ca_bundle=demo-server/ca.pem
signing_public_key=checklist-signing-public.pem
EOF
else
  echo "demo: $INI was not written by this script; leaving it as it is."
fi

if [ ! -x "$BIN/Tarnvik" ]; then
  echo "Built the platform layer and tools into $BIN; the Tarnvik window is not built yet."
  exit 0
fi

# The demo's program counts as installed at the release the check list describes, as
# the bank's setup would record it (the 32-bit program's view of HKLM).
KAVREL_ELEVATED=1 "$BIN/kavrel-reg" add 'HKLM\SOFTWARE\Kavrel\Tarnvik' /v Version /d 1.0.0.0 /f /reg:32 >/dev/null

# The page's signed requests reach the server through Tarnvik's relay; the server checks
# them with the deployment's token key and keeps the reports in $STATE/reports. A page
# served on a fixed port (TARNVIK_PORT) may also call the server directly (CORS).
SERVER_ARGS=(--token-key-file "$INI" --report-dir "$STATE/reports")
if [ -n "${TARNVIK_PORT:-}" ]; then
  SERVER_ARGS+=(--allow-origin "http://127.0.0.1:$TARNVIK_PORT" --allow-origin "http://localhost:$TARNVIK_PORT")
fi
"$BIN/assistant-server" --https-port "$PORT" --root demo/files --state "$STATE" \
  --checklist "$BIN/demo/checklist.body" "${SERVER_ARGS[@]}" >"$STATE/server.log" 2>&1 &
SERVER=$!
trap 'kill "$SERVER" 2>/dev/null || true; wait "$SERVER" 2>/dev/null || true' EXIT
for _ in $(seq 200); do
  grep -qx ready "$STATE/server.log" && break
  if ! kill -0 "$SERVER" 2>/dev/null; then
    echo "demo: the assistant server did not start (port $PORT taken? set KAVREL_DEMO_PORT):" >&2
    cat "$STATE/server.log" >&2
    exit 1
  fi
  sleep 0.1
done
grep -qx ready "$STATE/server.log" || { echo "demo: the assistant server is not ready" >&2; exit 1; }
echo "demo: assistant server on $ORIGIN (check list: ${ORIGIN}Assistant_Manage_Pelcor/getXML2)"
echo "demo: the page's reports land in $STATE/reports"

# KAVREL_DEMO_KEY=1: a USB key of the demo bank is plugged in (a made-up USB tree and a
# SoftHSM token); scripts/demo-key.sh unplug / plug take it out and put it back.
if [ "${KAVREL_DEMO_KEY:-0}" = 1 ]; then
  ./scripts/demo-key.sh setup
  export KAVREL_USB_SYSFS="$BIN/demo-key/usb" SOFTHSM2_CONF="$BIN/demo-key/softhsm2.conf"
  echo "demo: the demo key is plugged in (scripts/demo-key.sh unplug | plug)"
fi

"$BIN/Tarnvik" "$@"
