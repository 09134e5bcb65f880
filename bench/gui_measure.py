#!/usr/bin/python3
"""The desktop program's costs beside murvikd, in one run on one display (Xvfb):
CPU time over a window of seconds with the same modules running (MURVIK3 with frames open),
resident memory, and the time from start to the first painted window against a bare Qt window.
CPU_RUNS alternates the two CPU windows that many times (the figures are a few hundred 10 ms
ticks, so one window is noisy); the ratio is taken of the medians.
Prints one JSON object. Usage: gui_measure.py BUILD_DIR [SECONDS] [MODULES] [FRAMES] [STARTS] [CPU_RUNS]"""
import json, os, shutil, signal, subprocess, sys, tempfile, time

build = sys.argv[1]
seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 60
modules = int(sys.argv[3]) if len(sys.argv) > 3 else 100
frames = int(sys.argv[4]) if len(sys.argv) > 4 else 20
starts = int(sys.argv[5]) if len(sys.argv) > 5 else 5
cpu_runs = int(sys.argv[6]) if len(sys.argv) > 6 else 1
ticks = os.sysconf("SC_CLK_TCK")
work = tempfile.mkdtemp(prefix="murvik-gui-bench.")
env = dict(os.environ, MURVIK_HOME=f"{work}/home", MURVIK_DRIVER_STATE=f"{work}/driver",
           MURVIK_DEV_DIR=f"{work}/dev", DISPLAY=":87")
procs = []


def spawn(argv, **kw):
    p = subprocess.Popen(argv, env=env, **kw)
    procs.append(p)
    return p


def cpu_seconds(pid):
    # Nanoseconds on the CPU per thread (schedstat) rather than 10 ms ticks: over a minute these
    # programs use a few hundred milliseconds, where ticks are too coarse to compare.
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            total += int(open(f"/proc/{pid}/task/{tid}/schedstat").read().split()[0])
        except (FileNotFoundError, ProcessLookupError, IndexError, ValueError):
            pass  # a thread that ended meanwhile
    return total / 1e9


def rss_mb(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return 0


def stop(p):
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(10)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()


try:
    spawn(["Xvfb", ":87", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], stderr=subprocess.DEVNULL)
    sns = [f"2024{i:07d}" for i in range(modules)]
    sim = spawn([f"{build}/tools/sim/murvik-sim", "--login-port", "0"] +
                sum([["--module", f"sn={sn},password=secret"] for sn in sns], []),
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    ready = sim.stdout.readline()
    port = int(ready.split("login=")[1].split()[0])
    os.makedirs(env["MURVIK_HOME"])
    items = []
    for i, sn in enumerate(sns):
        chans = "".join(f'<CH{c} TYPE="COM" USE="0" VPORT="" DPORT="COM{c + 1}" PlcType="1" TransMode="1" '
                        'BaudRate="9600" ByteSize="8" Parity="2" StopBits="0" Other=""/>' for c in range(3))
        items.append(f'<IOSERVER{i} MODEL2="0" LOGNAME="127.0.0.1" LOGPORT="{port}" SN="{sn}" PWD="secret" '
                     f'NAME="M{i}" GROUP="" BRIEF="" CHCNT="4">{chans}<CH3 TYPE="NET" USE="0" NETNAME="" '
                     'IP="192.168.1.100" NETMASK="255.255.255.0" IPMIN="0.0.0.0" IPMAX="0.0.0.0">'
                     '<NETDEV COUNT="0" USE="0"/></CH3><TRANS COUNT="0" USE="0"/></IOSERVER' + f'{i}>')
    xml = ('<?xml version="1.0" encoding="UTF-16"?><ROOT><SYS AUTOCONNECT="false"/>'
           f'<OBJ COUNT="{modules}" OPENLIST="{";".join(sns[:frames])}" GROUPLIST="">' + "".join(items) +
           "</OBJ></ROOT>")
    open(f"{env['MURVIK_HOME']}/MURVIK3.xml", "wb").write(xml.encode("utf-16"))

    def measure(argv):
        p = spawn(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(10)  # every module online, the windows settled
        before = cpu_seconds(p.pid)
        time.sleep(seconds)
        used = cpu_seconds(p.pid) - before
        rss = rss_mb(p.pid)
        stop(p)
        return used, rss

    profile = ["perf", "record", "-g", "-o", os.environ["GUI_MEASURE_PERF"]] if os.environ.get("GUI_MEASURE_PERF") else []
    daemon_runs, gui_runs = [], []
    for _ in range(cpu_runs):
        daemon_runs.append(measure([f"{build}/src/murvikd", "*"]))
        gui_runs.append(measure(profile + [f"{build}/src/MURVIK3", "*"]))
    middle = lambda v: sorted(v)[len(v) // 2]
    daemon_cpu, daemon_rss = middle([c for c, _ in daemon_runs]), middle([r for _, r in daemon_runs])
    gui_cpu, gui_rss = middle([c for c, _ in gui_runs]), middle([r for _, r in gui_runs])

    def first_paint(argv):
        fenv = dict(env, MURVIK_REPORT_FIRST_PAINT="1")
        t0 = time.monotonic() * 1000
        p = subprocess.Popen(argv, env=fenv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        shown = None
        for line in p.stderr:
            if line.startswith("FIRST_PAINT"):
                shown = int(line.split()[1]) - t0
                break
        stop(p)
        return shown

    gui_starts, bare_starts = [], []
    for _ in range(starts):  # alternating, so both see the same machine
        gui_starts.append(first_paint([f"{build}/src/MURVIK3"]))
        bare_starts.append(first_paint([f"{build}/bench/bare_qt_window"]))
    median = lambda v: sorted(v)[len(v) // 2]
    print(json.dumps({
        "modules": modules, "frames_open": frames, "window_s": seconds,
        "murvikd_cpu_s": round(daemon_cpu, 2), "murvik3_cpu_s": round(gui_cpu, 2),
        "cpu_runs_s": {"murvikd": [round(c, 2) for c, _ in daemon_runs], "murvik3": [round(c, 2) for c, _ in gui_runs]},
        "cpu_ratio": round(gui_cpu / daemon_cpu, 2) if daemon_cpu else None,
        "murvikd_rss_mb": round(daemon_rss, 1), "murvik3_rss_mb": round(gui_rss, 1),
        "first_paint_ms": {"murvik3": gui_starts, "bare_qt": bare_starts,
                           "median_ratio": round(median(gui_starts) / median(bare_starts), 2)},
    }))
finally:
    for p in procs:
        if p.poll() is None:
            p.kill()
    shutil.rmtree(work, ignore_errors=True)
