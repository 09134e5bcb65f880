#!/usr/bin/env bash
# The desktop program against the bundled simulator: murvik-sim plays the login server, two
# modules and the account service; MURVIK3 opens on a demo configuration (a group with one module,
# one module at the top, both frames open). mbpoll polls a Modbus RTU server on the first module's
# COM1 through the tunnel once its frame's run button is clicked, so the traffic labels move.
# Without a display it runs under Xvfb. Ends when MURVIK3 is closed.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
TARGETS="MURVIK3 murvik-sim setupc tapinstall"
cmake --build build -j "$(nproc)" --target $TARGETS >/dev/null 2>&1 || cmake --build build --target $TARGETS

WORK=$(mktemp -d /tmp/murvik-gui-demo.XXXXXX)
export MURVIK_HOME="$WORK/home" MURVIK_DRIVER_STATE="$WORK/driver-state" MURVIK_DEV_DIR="$WORK/dev"
PIDS=""
cleanup() {
  for pid in $PIDS; do kill -TERM "$pid" 2>/dev/null || true; done
  build/src/driver/setupc remove 0 >/dev/null 2>&1 || true
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

SN1=20231234567 SN2=20237654321 PASSWORD=demo-pass
echo "== the virtual serial port pair of the first module's COM1"
build/src/driver/setupc INSTALL PortName=COM# - | sed 's/^ */   /'

echo "== murvik-sim: login server, modules $SN1 and $SN2"
SIM_ARGS=(--login-port 0 --module "sn=$SN1,password=$PASSWORD,com1=pty" --module "sn=$SN2,password=$PASSWORD,com1=echo")
CLOUD=""
if [ "$(id -u)" -eq 0 ] && command -v openssl >/dev/null; then
  # The account service's URLs name port 443: it gets a loopback address of its own.
  CLOUD=127.0.0.77
  (cd "$WORK" && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
    -keyout cloud.key -out cloud.pem -subj "/CN=$CLOUD" -addext "subjectAltName=IP:$CLOUD") >/dev/null 2>&1
  SIM_ARGS+=(--bind "$CLOUD" --account-port 443 --tls-cert "$WORK/cloud.pem" --tls-key "$WORK/cloud.key"
    --group name=demo-group,password=demo1234)
fi
build/tools/sim/murvik-sim "${SIM_ARGS[@]}" </dev/null >"$WORK/sim.out" 2>"$WORK/sim.err" &
PIDS="$PIDS $!"
for _ in $(seq 100); do grep -q '^READY' "$WORK/sim.out" 2>/dev/null && break; sleep 0.1; done
READY=$(grep '^READY' "$WORK/sim.out") || { echo "murvik-sim did not start"; cat "$WORK/sim.err"; exit 1; }
LOGIN_PORT=$(sed -n 's/.*login=\([0-9]*\).*/\1/p' <<<"$READY")
MODULE_PTY=$(awk '/^PTY COM1/{print $3}' "$WORK/sim.out")
LOGIN_HOST=${CLOUD:-127.0.0.1}

echo "== a Modbus RTU server (pymodbus) on the first module's COM1"
/usr/bin/python3 tests/peers/modbus_rtu_server.py "$MODULE_PTY" >"$WORK/server.out" 2>&1 &
PIDS="$PIDS $!"

echo "== the demo configuration in $MURVIK_HOME"
mkdir -p "$MURVIK_HOME"
module() {  # index, SN, name, group, COM1 used
  cat <<XML
    <IOSERVER$1 MODEL2="0" LOGNAME="$LOGIN_HOST" LOGPORT="$LOGIN_PORT" SN="$2" PWD="$PASSWORD" NAME="$3" GROUP="$4" BRIEF="demo" CHCNT="4">
      <CH0 TYPE="COM" USE="$5" VPORT="COM1" DPORT="COM1" PlcType="1" TransMode="1" BaudRate="9600" ByteSize="8" Parity="2" StopBits="0" Other=""/>
      <CH1 TYPE="COM" USE="0" VPORT="" DPORT="COM2" PlcType="1" TransMode="1" BaudRate="9600" ByteSize="8" Parity="2" StopBits="0" Other=""/>
      <CH2 TYPE="COM" USE="0" VPORT="" DPORT="COM3" PlcType="1" TransMode="1" BaudRate="9600" ByteSize="8" Parity="2" StopBits="0" Other=""/>
      <CH3 TYPE="NET" USE="0" NETNAME="" IP="192.168.1.100" NETMASK="255.255.255.0" IPMIN="192.168.1.2" IPMAX="192.168.1.5">
        <NETDEV COUNT="0" USE="0"/>
      </CH3>
      <TRANS COUNT="0" USE="0"/>
    </IOSERVER$1>
XML
}
{
  echo '<?xml version="1.0" encoding="UTF-16"?>'
  echo '<ROOT>'
  echo '  <SYS AUTOCONNECT="false"/>'
  echo "  <OBJ COUNT=\"2\" OPENLIST=\"$SN1;$SN2\" GROUPLIST=\"一号车间\">"
  module 0 "$SN1" "泵站PLC" "一号车间" 1
  module 1 "$SN2" "包装线HMI" "" 0
  echo '  </OBJ>'
  echo '</ROOT>'
} | iconv -f UTF-8 -t UTF-16 >"$MURVIK_HOME/MURVIK3.xml"
{
  echo "LOGINSERVER=$LOGIN_HOST"
  if [ -n "$CLOUD" ]; then echo "CLOUDHOST=$CLOUD"; echo "CAFILE=$WORK/cloud.pem"; fi
} >"$MURVIK_HOME/MURVIK3.INI"

echo "== mbpoll polls $MURVIK_DEV_DIR/COM1 every second (answers once the module runs)"
(while true; do
  mbpoll -m rtu -b 9600 -P even -a 1 -1 -o 3 -r 1 -c 4 "$MURVIK_DEV_DIR/COM1" >/dev/null 2>&1 || true
  sleep 1
done) &
PIDS="$PIDS $!"

RUN=(build/src/MURVIK3)
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "== no display: MURVIK3 runs under Xvfb (connect a VNC viewer or take screenshots with xwd)"
  RUN=(xvfb-run -a -s "-screen 0 1600x1000x24" "${RUN[@]}")
fi
echo "== MURVIK3: click a frame's run button; the group account is \"demo-group\" / \"demo1234\"${CLOUD:+ on $CLOUD}"
"${RUN[@]}"
echo "demo finished"
