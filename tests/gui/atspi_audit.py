#!/usr/bin/python3
"""MURVIK3 as a screen reader meets it.

Starts the real program on a private X server, session bus and accessibility bus with a small
configuration (a group holding one module, one module at the top level, both frames open), reads
its windows over AT-SPI and lists every control a screen reader could not name: push buttons,
check boxes, lists, entries, menu items, trees, page tabs, and pictures without a text. Then it
presses "新建模块  " the way a screen reader does, audits the wizard the same way and leaves it with
its "取消" button. Two shown controls that read the same with nothing around them that tells
them apart count as unnamed as well. Exits 1 with the list of findings, 2 when the run itself
fails (a message box of the program, a window that does not come, a time limit).

Usage: atspi_audit.py <path of MURVIK3 or MURVIKDevMgr>     (ATSPI_AUDIT_DUMP=1 prints the trees it reads)

MURVIKDevMgr is read the same way with one port pair made for it: its port page, the release
dialog (left with "取消") and its adapter page.
"""
import ctypes
import os
import select
import socket
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

TOTAL_LIMIT_S = 150  # the whole run, whatever hangs
STEP_LIMIT_S = 30  # one wait for the program
MAIN_CAPTION = "MURVIK  V3.9"
WIZARD_CAPTION = "新建模块"
DEVMGR_CAPTION = "MURVIK驱动管理"
SN_GROUPED, SN_TOP = "20231234567", "20237654321"

children = []  # Popen objects, in the order they were started


class AuditError(Exception):
    pass


def log(text):
    print(text, flush=True)


# ---------------------------------------------------------------------------------------------
# The environment: X server, session bus, accessibility bus, the program.


def start(args, env, **kw):
    proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, **kw)
    children.append(proc)
    return proc


def start_xvfb(env, log_path):
    """Xvfb picks a free display itself and tells its number on a pipe. A server that reports a
    display but does not take connections (seen once under load) is replaced."""
    for attempt in range(3):
        read_end, write_end = os.pipe()
        log = open(log_path, "a")
        proc = start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                     env, pass_fds=(write_end,), stdout=log, stderr=log)
        log.close()
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + STEP_LIMIT_S
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                raise AuditError("Xvfb did not report a display within %d s" % STEP_LIMIT_S)
            chunk = os.read(read_end, 16)
            if not chunk:
                raise AuditError("Xvfb ended before it had a display:\n" + open(log_path).read())
            number += chunk
        os.close(read_end)
        display = number.decode().strip()
        if takes_connections(display, proc):
            return ":" + display
        proc.terminate()
        proc.wait(STEP_LIMIT_S)
    raise AuditError("no Xvfb took connections:\n" + open(log_path).read())


def takes_connections(display, proc):
    path = "/tmp/.X11-unix/X" + display
    deadline = time.monotonic() + STEP_LIMIT_S
    while time.monotonic() < deadline and proc.poll() is None:
        for address in ("\0" + path, path):  # the abstract name first, as clients try it
            probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                probe.connect(address)
                return True
            except OSError:
                pass
            finally:
                probe.close()
        time.sleep(0.1)
    return False


def start_session_bus(env):
    out = subprocess.run(["dbus-launch", "--sh-syntax"], env=env, stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=STEP_LIMIT_S, check=True).stdout
    values = {}
    for line in out.splitlines():
        if "=" in line:
            key, _, value = line.partition("=")
            values[key.strip()] = value.strip().rstrip(";").strip("'")
    if "DBUS_SESSION_BUS_ADDRESS" not in values:
        raise AuditError("dbus-launch gave no bus address: %r" % out)
    return values["DBUS_SESSION_BUS_ADDRESS"]


def wait_for_accessibility_bus(env):
    """The launcher answers GetAddress once the accessibility bus runs."""
    deadline = time.monotonic() + STEP_LIMIT_S
    while time.monotonic() < deadline:
        r = subprocess.run(["dbus-send", "--session", "--print-reply", "--reply-timeout=2000", "--dest=org.a11y.Bus",
                            "/org/a11y/bus", "org.a11y.Bus.GetAddress"], env=env, capture_output=True, text=True,
                           timeout=10)
        if r.returncode == 0 and "unix:" in r.stdout:
            return
        time.sleep(0.2)
    raise AuditError("the accessibility bus did not come up within %d s" % STEP_LIMIT_S)


def module_xml(index, sn, name, group):
    return (f'    <IOSERVER{index} MODEL2="0" LOGNAME="127.0.0.1" LOGPORT="7250" SN="{sn}" PWD="audit-pw" '
            f'NAME="{name}" GROUP="{group}" BRIEF="" CHCNT="4">\n'
            '      <CH0 TYPE="COM" USE="1" VPORT="COM5" DPORT="COM1" PlcType="1" TransMode="1" BaudRate="9600" '
            'ByteSize="8" Parity="2" StopBits="0" Other=""/>\n'
            '      <CH1 TYPE="COM" USE="0" VPORT="" DPORT="COM2" PlcType="1" TransMode="1" BaudRate="9600" '
            'ByteSize="8" Parity="2" StopBits="0" Other=""/>\n'
            '      <CH2 TYPE="COM" USE="0" VPORT="" DPORT="COM3" PlcType="1" TransMode="1" BaudRate="9600" '
            'ByteSize="8" Parity="2" StopBits="0" Other=""/>\n'
            '      <CH3 TYPE="NET" USE="1" NETNAME="" IP="192.168.1.100" NETMASK="255.255.255.0" '
            'IPMIN="192.168.1.2" IPMAX="192.168.1.5">\n'
            '        <NETDEV COUNT="0" USE="0"/>\n'
            '      </CH3>\n'
            '      <TRANS COUNT="0" USE="0"/>\n'
            f'    </IOSERVER{index}>\n')


def write_configuration(home):
    os.makedirs(home, exist_ok=True)
    xml = ('<?xml version="1.0" encoding="UTF-16"?>\n<ROOT>\n  <SYS AUTOCONNECT="false"/>\n'
           f'  <OBJ COUNT="2" OPENLIST="{SN_GROUPED};{SN_TOP}" GROUPLIST="一号车间">\n' +
           module_xml(0, SN_GROUPED, "泵站PLC", "一号车间") + module_xml(1, SN_TOP, "包装线HMI", "") +
           '  </OBJ>\n</ROOT>\n')
    with open(os.path.join(home, "MURVIK3.xml"), "w", encoding="utf-16") as f:
        f.write(xml)
    # Nothing answers on this loopback address: no cloud or login traffic leaves the machine.
    with open(os.path.join(home, "MURVIK3.INI"), "w", encoding="ascii") as f:
        f.write("LOGINSERVER=127.0.0.1\nCLOUDHOST=127.0.0.1\n")


def become_subreaper():
    """Daemons that detach themselves (the session bus) stay our children, to be ended and reaped."""
    try:
        ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    except (OSError, AttributeError):
        pass


def own_children():
    """(pid, state) of every process whose parent is this one."""
    me, out = os.getpid(), []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if int(fields[1]) == me:
            out.append((int(entry), fields[0]))
    return out


def stop_children():
    # The program first, so it ends cleanly while its buses are still there.
    for proc in reversed(children):
        if proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait(timeout=5)
    # Then whatever they left behind (bus daemons, the registry), by pid.
    deadline = time.monotonic() + 5
    signum = signal.SIGTERM
    while True:
        left = own_children()
        if not left:
            return
        for pid, state in left:
            if state != "Z":
                try:
                    os.kill(pid, signum)
                except ProcessLookupError:
                    pass
        time.sleep(0.1)
        for pid, _ in left:
            try:
                os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                pass
        if time.monotonic() > deadline:
            if signum == signal.SIGKILL:
                return
            signum, deadline = signal.SIGKILL, time.monotonic() + 2


# ---------------------------------------------------------------------------------------------
# Reading the tree.

pyatspi = None  # imported once the buses exist: it binds to them when loaded

# Roles a user operates; each needs a name (or a label that names it).
INTERACTIVE_ROLES = set()
PICTURE_ROLES = set()


def init_roles():
    global INTERACTIVE_ROLES, PICTURE_ROLES
    names = ["PUSH_BUTTON", "TOGGLE_BUTTON", "CHECK_BOX", "RADIO_BUTTON", "COMBO_BOX", "ENTRY", "PASSWORD_TEXT",
             "SPIN_BUTTON", "MENU", "MENU_ITEM", "CHECK_MENU_ITEM", "RADIO_MENU_ITEM", "TREE", "TREE_TABLE",
             "TREE_ITEM", "TABLE_CELL", "LIST", "LIST_BOX", "LIST_ITEM", "TABLE", "PAGE_TAB", "PAGE_TAB_LIST", "SLIDER", "LINK",
             "PUSH_BUTTON_MENU", "BUTTON"]
    INTERACTIVE_ROLES = {getattr(pyatspi, "ROLE_" + n) for n in names if hasattr(pyatspi, "ROLE_" + n)}
    PICTURE_ROLES = {getattr(pyatspi, "ROLE_" + n) for n in ["IMAGE", "ICON"] if hasattr(pyatspi, "ROLE_" + n)}


def safe(fn, default=None):
    try:
        return fn()
    except Exception:  # an object that vanished while being read
        return default


def label_names(acc):
    """Names of the labels that a LABELLED_BY relation points at (a buddy in Qt)."""
    out = []
    for rel in safe(acc.getRelationSet, []) or []:
        if rel.getRelationType() != pyatspi.RELATION_LABELLED_BY:
            continue
        for i in range(rel.getNTargets()):
            name = safe(lambda: rel.getTarget(i).name, "")
            if name and name.strip():
                out.append(name.strip())
    return out


def has_action(acc):
    action = safe(acc.queryAction)
    return bool(action) and safe(lambda: action.nActions, 0) > 0


def is_editable_text(acc, role):
    if role not in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT):
        return False
    states = safe(acc.getState)
    return bool(states) and (states.contains(pyatspi.STATE_EDITABLE) or states.contains(pyatspi.STATE_FOCUSABLE))


def name_of(acc):
    return (safe(lambda: acc.name, "") or "").strip()


def showing(acc):
    states = safe(acc.getState)
    return bool(states) and states.contains(pyatspi.STATE_SHOWING)


def walk(acc, path=(), depth=0, seen=None):
    """Every object below acc with its path, a tuple of (role, name, index) steps; bounded."""
    if seen is None:
        seen = set()
    key = safe(lambda: hash(acc))
    if depth > 40 or key in seen or len(seen) > 20000:
        return
    seen.add(key)
    yield acc, path
    count = safe(lambda: acc.childCount, 0) or 0
    for i in range(min(count, 2000)):
        child = safe(lambda: acc.getChildAtIndex(i))
        if child is not None:
            yield from walk(child, path + ((safe(child.getRoleName, "?"), name_of(child), i),), depth + 1, seen)


def where(path):
    steps = ["%s[%s]" % (role, name or index) for role, name, index in path[:-1]]
    return " > ".join(steps[-4:]) or "(window)"


def describe(acc, path):
    return "%s%s at %s" % (safe(acc.getRoleName, "?"), "" if showing(acc) else " (hidden)", where(path))


def is_control(acc, role, path):
    if any(step[0] == "combo box" for step in path[:-1]):
        return False  # a combo box's own drop-down list: the reader reads the combo box
    return role in INTERACTIVE_ROLES or is_editable_text(acc, role)


def audit(window, title):
    """Unnamed controls and pictures in one window, as readable lines."""
    faults = []
    controls = 0
    seen_as = {}  # what a reader says for a shown control -> where the controls are
    for acc, path in walk(window):
        role = safe(acc.getRole)
        name = name_of(acc)
        if is_control(acc, role, path):
            controls += 1
            labels = label_names(acc)
            if not name and not labels:
                faults.append("%s: control without a name: %s" % (title, describe(acc, path)))
            elif showing(acc):
                # Same role and name inside the same named containers: the reader cannot tell them apart.
                context = tuple(n for r, n, _ in path[:-1] if n)
                seen_as.setdefault((safe(acc.getRoleName, "?"), name or labels[0], context), []).append(path)
        elif role in PICTURE_ROLES or (has_action(acc) and safe(acc.queryImage) is not None):
            if not name and not (safe(lambda: acc.description, "") or "").strip():
                faults.append("%s: picture without a text: %s" % (title, describe(acc, path)))
        elif role == pyatspi.ROLE_TABLE_COLUMN_HEADER and name.isdigit():
            faults.append("%s: column header with only the placeholder name %r: %s" %
                          (title, name, describe(acc, path)))
    for (role, name, _), paths in seen_as.items():
        if len(paths) > 1:
            faults.append("%s: %d shown %s controls all read %r, in containers without names that tell them apart: %s" %
                          (title, len(paths), role, name, "; ".join(where(p + (None,)) for p in paths)))
    log("%s: %d controls read" % (title, controls))
    return faults


def message_boxes(app):
    """The texts of the message boxes the program shows; none is expected during the audit."""
    boxes = []
    for i in range(safe(lambda: app.childCount, 0) or 0):
        w = safe(lambda: app.getChildAtIndex(i))
        states = safe(w.getState) if w is not None else None
        if safe(w.getRole) == pyatspi.ROLE_ALERT and states and states.contains(pyatspi.STATE_SHOWING):
            texts = [name_of(a) for a, _ in walk(w) if safe(a.getRole) == pyatspi.ROLE_LABEL]
            boxes.append("%s: %s" % (safe(lambda: w.name, ""), " ".join(t for t in texts if t)))
    return boxes


def wait_until(what, probe, app=None, limit=STEP_LIMIT_S):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        found = safe(probe)
        if found:
            return found
        boxes = message_boxes(app) if app is not None else []
        if boxes:
            raise AuditError("waiting for %s, the program showed: %s" % (what, "; ".join(boxes)))
        time.sleep(0.2)
    raise AuditError("%s: not there within %d s" % (what, limit))


def find_app(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = safe(lambda: desktop.getChildAtIndex(i))
        if app is not None and safe(app.get_process_id) == pid:
            return app
    return None


def top_window(app, caption):
    for i in range(app.childCount):
        w = safe(lambda: app.getChildAtIndex(i))
        if w is None or (safe(lambda: w.name, "") or "") != caption:
            continue
        states = safe(w.getState)
        if states and states.contains(pyatspi.STATE_SHOWING) and w.childCount > 0:
            return w
    return None


def find_in(window, role, name):
    for acc, _ in walk(window):
        if safe(acc.getRole) == role and (safe(lambda: acc.name, "") or "") == name:
            return acc
    return None


def press(acc, what):
    action = acc.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for i, n in enumerate(names):
        if n.lower() in ("press", "click", "activate"):
            if not action.doAction(i):
                raise AuditError("%s: its action %r was refused" % (what, n))
            return
    raise AuditError("%s has no press action (it offers %s)" % (what, names))


def dump(window):
    for acc, path in walk(window):
        labels = label_names(acc)
        log("  " * len(path) + "%s %r%s" % (safe(acc.getRoleName, "?"), name_of(acc),
                                            " labelled by " + "/".join(labels) if labels else ""))


def check_main_window(window):
    """The configuration really came up: the tree and both frames are there."""
    texts = {name_of(a) for a, _ in walk(window)}
    for expected in ["一号车间", "包装线HMI", "泵站PLC (SN:%s)" % SN_GROUPED, "包装线HMI (SN:%s)" % SN_TOP]:
        if expected not in texts:
            raise AuditError("the main window shows no %r: the configuration did not load as written" % expected)


def run_audit(program, work):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("DBUS_", "AT_SPI", "WAYLAND", "XDG_SESSION", "NO_AT_BRIDGE"))}
    runtime = os.path.join(work, "runtime")
    os.makedirs(runtime, mode=0o700)
    env.update({"XDG_RUNTIME_DIR": runtime, "XDG_CONFIG_HOME": os.path.join(work, "config"),
                "XDG_STATE_HOME": os.path.join(work, "state")})
    env["DISPLAY"] = start_xvfb(env, os.path.join(work, "Xvfb.log"))
    env["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(env)
    start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env, stdout=subprocess.DEVNULL,
          stderr=subprocess.DEVNULL)
    wait_for_accessibility_bus(env)

    devmgr = os.path.basename(program) == "MURVIKDevMgr"
    home = os.path.join(work, "home")
    write_configuration(home)
    app_env = dict(env)
    app_env.update({"MURVIK_HOME": home, "MURVIK_DRIVER_STATE": os.path.join(work, "driver-state"),
                    "MURVIK_DEV_DIR": os.path.join(work, "dev"), "QT_QPA_PLATFORM": "xcb",
                    "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1"})
    if devmgr:
        # One pair, so the port list has a line to read.
        setupc = os.path.join(os.path.dirname(program), "driver", "setupc")
        subprocess.run([setupc, "INSTALL", "PortName=COM#", "-"], env=app_env, stdout=subprocess.DEVNULL,
                       check=True, timeout=STEP_LIMIT_S)
    with open(os.path.join(work, "MURVIK3.log"), "w") as program_log:
        proc = start([program], app_env, stdout=program_log, stderr=subprocess.STDOUT)

    # This process reads the same buses from here on.
    os.environ["DISPLAY"] = env["DISPLAY"]
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = env["DBUS_SESSION_BUS_ADDRESS"]
    global pyatspi
    import pyatspi as module
    pyatspi = module
    init_roles()

    app = wait_until("the program on the accessibility bus", lambda: proc.poll() is None and find_app(proc.pid))
    faults = audit_devmgr(app) if devmgr else audit_murvik3(app)
    if proc.poll() is not None:
        raise AuditError("the program ended during the audit (exit code %s)" % proc.returncode)
    if devmgr:
        setupc = os.path.join(os.path.dirname(program), "driver", "setupc")
        subprocess.run([setupc, "remove", "0"], env=app_env, stdout=subprocess.DEVNULL, timeout=STEP_LIMIT_S)
    return faults


def dialog_round(app, window, button, caption, title):
    """Presses button in window, audits the dialog it opens and leaves it with "取消"."""
    press(wait_until("the button \"%s\"" % button, lambda: find_in(window, pyatspi.ROLE_PUSH_BUTTON, button)),
          "\"%s\"" % button)
    dialog = wait_until("the dialog \"%s\"" % caption, lambda: top_window(app, caption), app)
    if os.environ.get("ATSPI_AUDIT_DUMP"):
        dump(dialog)
    faults = audit(dialog, title)
    cancel = find_in(dialog, pyatspi.ROLE_PUSH_BUTTON, "取消")
    if cancel is None:
        raise AuditError("the %s has no button named \"取消\"" % title)
    press(cancel, "the %s's \"取消\"" % title)
    wait_until("the %s closing on \"取消\"" % title, lambda: top_window(app, caption) is None, app)
    return faults


def audit_murvik3(app):
    main = wait_until("the main window \"%s\"" % MAIN_CAPTION, lambda: top_window(app, MAIN_CAPTION), app)
    check_main_window(main)
    if os.environ.get("ATSPI_AUDIT_DUMP"):
        dump(main)
    faults = audit(main, "main window")
    # The wizard takes its caption once the device lists are read and its fields are filled.
    return faults + dialog_round(app, main, "新建模块  ", WIZARD_CAPTION, "wizard")


def audit_devmgr(app):
    main = wait_until("the window \"%s\"" % DEVMGR_CAPTION, lambda: top_window(app, DEVMGR_CAPTION), app)
    wait_until("the port list showing COM1", lambda: find_in(main, pyatspi.ROLE_LIST_ITEM, "COM1"), app)
    if os.environ.get("ATSPI_AUDIT_DUMP"):
        dump(main)
    faults = audit(main, "driver manager, port page")
    faults += dialog_round(app, main, "释放串口", "释放串口", "release dialog")
    tab = wait_until("the page tab \"网口适配器\"", lambda: find_in(main, pyatspi.ROLE_PAGE_TAB, "网口适配器"))
    press(tab, "the page tab \"网口适配器\"")
    wait_until("the adapter page", lambda: find_in(main, pyatspi.ROLE_PUSH_BUTTON, "删除所有") and
               showing(find_in(main, pyatspi.ROLE_LIST, "网口适配器")), app)
    return faults + audit(main, "driver manager, adapter page")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    program = os.path.abspath(sys.argv[1])
    for tool in ["Xvfb", "dbus-launch", "dbus-send"]:
        if shutil.which(tool) is None:
            log("atspi_audit: %s is missing (scripts/bootstrap.sh installs it)" % tool)
            sys.exit(2)

    def overrun(signum, frame):
        raise AuditError("the audit took longer than %d s" % TOTAL_LIMIT_S)

    def stopped(signum, frame):
        raise AuditError("stopped by signal %d" % signum)

    become_subreaper()
    signal.signal(signal.SIGALRM, overrun)
    signal.signal(signal.SIGTERM, stopped)
    signal.alarm(TOTAL_LIMIT_S)
    work = tempfile.mkdtemp(prefix="murvik-atspi.")
    code = 2
    try:
        faults = run_audit(program, work)
        if faults:
            log("\n%d finding(s): controls a screen reader cannot name or tell apart" % len(faults))
            for f in faults:
                log("  " + f)
            code = 1
        else:
            log("every control has a name")
            code = 0
    except Exception as e:  # the run failed: not a finding
        log("atspi_audit: %s" % (e if isinstance(e, AuditError) else traceback.format_exc()))
        program_log = os.path.join(work, "MURVIK3.log")
        if os.path.exists(program_log):
            with open(program_log, errors="replace") as f:
                tail = f.read()[-3000:]
            if tail:
                log("--- MURVIK3's output ---\n" + tail)
        xvfb_log = os.path.join(work, "Xvfb.log")
        if os.path.exists(xvfb_log):
            with open(xvfb_log, errors="replace") as f:
                tail = f.read()[-2000:]
            if tail.strip():
                log("--- Xvfb's output ---\n" + tail)
    finally:
        signal.alarm(0)
        stop_children()
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(code)


if __name__ == "__main__":
    main()
