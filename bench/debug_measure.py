#!/usr/bin/env python3
"""The debug test's delays beside the same round trips measured outside the program, in one run.

A PC namespace holds murvikd and murvik-sim (login server and module on loopback) and the TAP
adapter; the module's Ethernet port is a TAP interface in a PLC namespace holding the device.
  module pings: murvikd test's "模块响应延时" against the simulator's own record of each PING
                received and its PING_ACK sent (wall-clock ms, the clock the dialog stamps with);
                the simulator holds each answer PINGDELAY ms so the figures are not all zero;
  device pings: murvikd test's "设备响应延时" against ping(8) of the same device from the PC
                namespace through the same tunnel.
Also the spacing of the probes, where the 10 ms stepping shows. Prints one JSON object.
Usage: debug_measure.py BUILD_DIR [RUNS] [PINGDELAY_MS]   (needs root)"""
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1])
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
ping_delay = int(sys.argv[3]) if len(sys.argv) > 3 else 20
tag = f"mvdb{os.getpid()}"
pc, plc = f"{tag}-pc", f"{tag}-plc"
work = tempfile.mkdtemp(prefix="murvik-debugbench.")
env = dict(os.environ, MURVIK_HOME=f"{work}/home", MURVIK_DRIVER_STATE=f"{work}/driver", MURVIK_DEV_DIR=f"{work}/dev")
for d in ("home", "driver", "dev"):
    os.makedirs(f"{work}/{d}")
SN, PLC_IP = "20248888001", "192.168.1.15"
procs = []


def sh(*cmd, ns=None, check=True):
    full = (["ip", "netns", "exec", ns] if ns else []) + list(cmd)
    r = subprocess.run(full, env=env, capture_output=True, text=True)
    if check and r.returncode != 0:
        raise SystemExit(f"debug_measure: {' '.join(full)} failed: {r.stderr.strip()}")
    return r.stdout


def delays(text, what):
    # [send=>reply][NNN]<what>响应延时:Dms, with the send time's milliseconds of the day.
    out = []
    for m in re.finditer(r"\[(\d\d-\d\d,(\d\d):(\d\d):(\d\d)\.(\d{3}))=>[^\]]*\]\[\d{3}\]" + what + r"响应延时:(\d+)ms", text):
        h, mi, s, ms = (int(m.group(i)) for i in range(2, 6))
        out.append(((h * 3600 + mi * 60 + s) * 1000 + ms, int(m.group(6))))
    return out


try:
    for ns in (pc, plc):
        sh("ip", "netns", "add", ns)
        sh("ip", "link", "set", "lo", "up", ns=ns)
    sh(f"{build}/src/driver/tapinstall", "install", "OemWin2k.inf", "tap0901", ns=pc)
    adapter = sh(f"{build}/src/driver/tapinstall", "find", "tap0901", ns=pc).split(":", 1)[1].splitlines()[0].strip()
    record = f"{work}/sim.jsonl"
    sim = subprocess.Popen(["ip", "netns", "exec", pc, f"{build}/tools/sim/murvik-sim", "--login-port", "0", "--record",
                            record, "--module",
                            f"sn={SN},password=pw,eth=tap:mvdbsim0,mac=00:1A:2B:3C:4D:5E,pingdelay={ping_delay}"],
                           env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    procs.append(sim)
    ready = ""
    while not ready.startswith("READY"):
        ready = sim.stdout.readline()
        if not ready:
            raise SystemExit("debug_measure: murvik-sim did not start")
    port = int(ready.split("login=")[1].split()[0])
    sh("ip", "link", "set", "mvdbsim0", "netns", plc, ns=pc)
    sh("ip", "addr", "add", f"{PLC_IP}/24", "dev", "mvdbsim0", ns=plc)
    sh("ip", "link", "set", "mvdbsim0", "up", ns=plc)
    chans = "".join(f'<CH{c} TYPE="COM" USE="0" VPORT="" DPORT="COM{c + 1}" PlcType="1" TransMode="1" '
                    'BaudRate="9600" ByteSize="8" Parity="2" StopBits="0" Other=""/>' for c in range(3))
    xml = ('<?xml version="1.0" encoding="UTF-16"?><ROOT><SYS AUTOCONNECT="false"/><OBJ COUNT="1" OPENLIST="" '
           f'GROUPLIST=""><IOSERVER0 MODEL2="0" LOGNAME="127.0.0.1" LOGPORT="{port}" SN="{SN}" PWD="pw" NAME="M" '
           f'GROUP="" BRIEF="" CHCNT="4">{chans}<CH3 TYPE="NET" USE="1" NETNAME="{adapter}" IP="192.168.1.1" '
           'NETMASK="255.255.255.0" IPMIN="192.168.1.10" IPMAX="192.168.1.20"><NETDEV COUNT="0" USE="0"/></CH3>'
           '<TRANS COUNT="0" USE="0"/></IOSERVER0></OBJ></ROOT>')
    with open(f"{env['MURVIK_HOME']}/MURVIK3.xml", "wb") as f:
        f.write(xml.encode("utf-16"))
    os.chmod(f"{env['MURVIK_HOME']}/MURVIK3.xml", 0o600)

    module, device, spacing = [], [], []
    for _ in range(runs):
        out = sh(f"{build}/src/murvikd", "test", "M", "--device", PLC_IP, ns=pc)
        m, d = delays(out, "模块"), delays(out, "设备")
        if len(m) != 10 or len(d) != 10:
            raise SystemExit("debug_measure: murvikd test did not report ten module and ten device pings:\n" + out)
        module += [x for _, x in m]
        device += [x for _, x in d]
        spacing += [b[0] - a[0] for a, b in zip(m, m[1:])]

    # The simulator's view of the module pings: PING received to PING_ACK sent, matched by order.
    pings, acks = [], []
    with open(record) as f:
        for line in f:
            r = json.loads(line)
            if r.get("name") == "PING" and r.get("dir") == "rx" and "wall_ms" in r:
                pings.append(r)
            elif r.get("name") == "PING_ACK" and r.get("dir") == "tx" and "wall_ms" in r:
                acks.append(r)
    # Only the test's probes (sequence 0..9); the session's own keep-alives are left out.
    test_pings = [p for p in pings if p.get("seq", 99) < 10]
    test_acks = [a for a in acks if a.get("seq", 99) < 10]
    held = [a["wall_ms"] - p["wall_ms"] for p, a in zip(test_pings, test_acks)]

    # ping(8) through the same tunnel while a session carries it.
    daemon = subprocess.Popen(["ip", "netns", "exec", pc, f"{build}/src/murvikd", "M"], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    procs.append(daemon)
    for line in daemon.stdout:
        if "模块已连接" in line:
            break
    time.sleep(1)  # the adapter's settings
    text = sh("ping", "-n", "-c", str(10 * runs), "-i", "0.2", "-W", "2", PLC_IP, ns=pc)
    rtts = [float(x) for x in re.findall(r"time=([\d.]+) ms", text)]

    avg = lambda v: round(statistics.mean(v), 3) if v else None
    print(json.dumps({
        "runs": runs,
        "module_ping": {"dialog_avg_ms": avg(module), "simulator_held_avg_ms": avg(held),
                        "dialog_minus_simulator_ms": round(avg(module) - avg(held), 3) if held else None,
                        "samples": len(module), "simulator_samples": len(held)},
        "device_ping": {"dialog_avg_ms": avg(device), "ping_avg_ms": avg(rtts),
                        "dialog_minus_ping_ms": round(avg(device) - avg(rtts), 3) if rtts else None,
                        "samples": len(device), "ping_samples": len(rtts)},
        "probe_spacing_ms": {"min": min(spacing), "max": max(spacing), "avg": avg(spacing)},
    }))
finally:
    for p in reversed(procs):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
    subprocess.run(["ip", "netns", "exec", pc, f"{build}/src/driver/tapinstall", "remove", "tap0901"], env=env,
                   capture_output=True)
    for ns in (pc, plc):
        subprocess.run(["ip", "netns", "del", ns], capture_output=True)
    subprocess.run(["rm", "-rf", work])
