#!/usr/bin/python3
"""The panel worked through the desktop's accessibility bus (AT-SPI), as a
screen reader, switch access or desktop automation would: the real program,
its default port "COM1" (/dev/ttyS0) bound to a pseudo-terminal in a private
mount namespace, every step a "Press" action, the bytes read from the line.

Run inside a D-Bus session with an X server:
    dbus-run-session -- atspi_check.py PATH/TO/panneau16
"""

import os
import select
import subprocess
import sys
import tempfile
import time

import pyatspi

PANEL = sys.argv[1]
passed = failed = 0


def report(name, ok, detail=""):
    global passed, failed
    if ok:
        passed += 1
        print(f"ok: {name}")
    else:
        failed += 1
        print(f"FAILED: {name} {detail}")


def receive(master, count, quiet=0.1, bound=5.0):
    """The next `count` bytes (up to `bound` seconds), then whatever follows
    within a quiet spell."""
    got = b""
    deadline = time.monotonic() + bound
    while len(got) < count and time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], deadline - time.monotonic())
        if ready:
            try:
                got += os.read(master, 256)
            except OSError:
                break
    end = time.monotonic() + quiet
    while time.monotonic() < end:
        ready, _, _ = select.select([master], [], [], end - time.monotonic())
        if not ready:
            break
        try:
            got += os.read(master, 256)
        except OSError:
            break
    return got.decode("ascii", "replace")


def find(root, role, name, bound=10.0):
    """The first accessible of that role and name below root, waiting for it."""
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        for app in ([root] if root else pyatspi.Registry.getDesktop(0)):
            if app is None:
                continue
            hit = pyatspi.findDescendant(app, lambda a: a is not None and a.getRole() == role and a.name == name)
            if hit:
                return hit
        time.sleep(0.1)
    return None


def press(accessible, bound=10.0):
    """Its "Press" action, once it offers one (the button may still be
    disabled while the previous step's handler runs)."""
    deadline = time.monotonic() + bound
    while accessible is not None and time.monotonic() < deadline:
        action = accessible.queryAction()
        for i in range(action.nActions):
            if action.getName(i) == "Press":
                return action.doAction(i)
        time.sleep(0.1)
    return False


def actions(accessible):
    action = accessible.queryAction()
    return [action.getName(i) for i in range(action.nActions)]


master, slave = os.openpty()
slave_path = os.ttyname(slave)
os.close(slave)  # only the master is ours: the port refuses a device others hold
locks = tempfile.mkdtemp()
# An ordinary user gets a user namespace of its own too, where it is root
# for the mounts; the program then runs in one more, as the user it really
# is, since the accessibility bus checks that it is the user it says it is.
if os.geteuid() == 0:
    namespace, program = ["unshare", "--mount"], PANEL
else:
    namespace = ["unshare", "--map-root-user", "--mount"]
    program = f"unshare --map-user={os.geteuid()} --map-group={os.getegid()} {PANEL}"
script = (f"mount --make-rprivate / && mount --bind {slave_path} /dev/ttyS0 && "
          f"mount --bind {locks} /run/lock && exec {program}")
env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
panel = subprocess.Popen(namespace + ["sh", "-c", script], env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    app = None
    deadline = time.monotonic() + 20
    while app is None and time.monotonic() < deadline:
        for a in pyatspi.Registry.getDesktop(0):
            if a is not None and a.name == "panneau16":
                app = a
        time.sleep(0.2)
    report("the panel is on the accessibility bus", app is not None)
    if app is None:
        sys.exit(1)
    button = lambda name: find(app, pyatspi.ROLE_PUSH_BUTTON, name)

    configure = button("Configuration de la liaison série ")
    s5 = button("S5 ON")
    report("a disabled button offers no action", s5 is not None and actions(s5) == [])
    report("configure: Press", configure is not None and press(configure))
    ok = find(app, pyatspi.ROLE_PUSH_BUTTON, "OK")
    report("settings dialog: OK", ok is not None and press(ok))
    report("open: Press", press(button("Ouvrir le port de communication série")))
    report("S5 ON: Press", press(s5))
    got = receive(master, 5)
    report("S5 ON sends S5N$#", got == "S5N$#", repr(got))
    report("S3 momentary: Press", press(button("S3 momentané")))
    got = receive(master, 10)
    report("S3 momentary sends on then off", got == "S3N$#S3F$#", repr(got))
    close = button("Fermer le port de communication série")
    report("close: Press", press(close))
    deadline = time.monotonic() + 10
    while actions(close) and time.monotonic() < deadline:
        time.sleep(0.1)  # closed once it offers no action any more
    report("Quitter: Press", press(button("Quitter")))
    try:
        code = panel.wait(timeout=10)
    except subprocess.TimeoutExpired:
        code = None
    report("the program ends", code == 0, f"(exit {code})")
    report("nothing else on the line", receive(master, 0) == "")
finally:
    if panel.poll() is None:
        panel.kill()
        panel.wait()

print(f"accessibility: {passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
