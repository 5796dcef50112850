#!/usr/bin/python3
"""The panel worked through the desktop's accessibility bus (AT-SPI), as a
screen reader, switch access or desktop automation would: the real program,
its default port "COM1" (/dev/ttyS0) bound to a pseudo-terminal in a private
mount namespace, every step a "Press" action, the bytes read from the line.
Then the same program worked with the keyboard alone (X key events), the
focus read through the bus as a screen reader reads it.

Run inside a D-Bus session with an X server:
    dbus-run-session -- atspi_check.py PATH/TO/panneau16
"""

import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

import pyatspi

PANEL = sys.argv[1]
passed = failed = 0
made = []  # the folders made for the runs, removed at the end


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


def start_panel():
    """The program on a fresh pseudo-terminal: (process, master, its
    application on the bus or None)."""
    master, slave = os.openpty()
    slave_path = os.ttyname(slave)
    os.close(slave)  # only the master is ours: the port refuses a device others hold
    locks = tempfile.mkdtemp()
    made.append(locks)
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
    # The accessibility bus and its registry running first, as a desktop
    # has them before any program starts: a program that comes up while
    # they are still being started may never be listed.
    pyatspi.Registry.getDesktop(0).childCount
    panel = subprocess.Popen(namespace + ["sh", "-c", script], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    app = None
    deadline = time.monotonic() + 20
    while app is None and time.monotonic() < deadline:
        for a in pyatspi.Registry.getDesktop(0):
            if a is not None and a.name == "panneau16" and a.get_process_id() in children(panel.pid):
                app = a
        time.sleep(0.2)
    return panel, master, app


def children(pid):
    """The process and everything below it."""
    found, todo = set(), [pid]
    while todo:
        p = todo.pop()
        found.add(p)
        for task in os.listdir(f"/proc/{p}/task") if os.path.isdir(f"/proc/{p}/task") else []:
            try:
                with open(f"/proc/{p}/task/{task}/children") as f:
                    todo += [int(c) for c in f.read().split()]
            except OSError:
                pass
    return found


def ended(panel):
    try:
        return panel.wait(timeout=10)
    except subprocess.TimeoutExpired:
        return None


def by_mouse_free_actions():
    """Every step a Press action of the bus."""
    panel, master, app = start_panel()
    try:
        report("the panel is on the accessibility bus", app is not None)
        if app is None:
            return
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
        code = ended(panel)
        report("the program ends", code == 0, f"(exit {code})")
        report("nothing else on the line", receive(master, 0) == "")
    finally:
        if panel.poll() is None:
            panel.kill()
            panel.wait()


def xdotool(*args):
    return subprocess.run(["xdotool", *args], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          text=True).stdout.strip()


def focused(app, bound=5.0, other_than=None):
    """The name of the button the bus says has the focus (waiting until it
    is another than `other_than`)."""
    deadline = time.monotonic() + bound
    name = None
    while time.monotonic() < deadline:
        name = focused_now(app)
        if name is not None and name != other_than:
            return name
        time.sleep(0.05)
    return name


# Per application: the window's push buttons, as first seen, and which of
# them had the focus last.
window_buttons = {}


def focused_now(app):
    """The name of the button with the focus now, or None. The window's
    buttons are asked from the one focused last on, in the order Tab takes
    (two or three calls on the bus, where the whole tree takes a few
    hundred); a button not among them (a dialog's) is looked for in the
    whole tree."""
    def is_button(a):
        return a is not None and a.getRole() == pyatspi.ROLE_PUSH_BUTTON

    def has_focus(a):
        return a.getState().contains(pyatspi.STATE_FOCUSED)
    if app not in window_buttons:
        window_buttons[app] = (pyatspi.findAllDescendants(app, is_button), 0)
    buttons, last = window_buttons[app]
    for step in range(len(buttons)):
        i = (last + step) % len(buttons)
        if has_focus(buttons[i]):
            window_buttons[app] = (buttons, i)
            return buttons[i].name
    hit = pyatspi.findDescendant(app, lambda a: is_button(a) and has_focus(a))
    return hit.name if hit else None


def by_keyboard():
    """Tab, Space and Return only; the focus as the bus announces it."""
    panel, master, app = start_panel()
    try:
        report("keyboard: the panel is on the accessibility bus", app is not None)
        if app is None:
            return
        window = xdotool("search", "--sync", "--onlyvisible", "--name", "^Panneau de commande")
        xdotool("windowfocus", "--sync", window)
        report("keyboard: the first button has the focus",
               focused(app) == "Configuration de la liaison série ", repr(focused(app)))

        def tab_to(name, bound=80):
            for _ in range(bound):
                now = focused(app)
                if now == name:
                    return True
                xdotool("key", "Tab")
                focused(app, 1.0, other_than=now)
            return False

        def is_enabled(name):
            b = find(app, pyatspi.ROLE_PUSH_BUTTON, name)
            return b is not None and b.getState().contains(pyatspi.STATE_ENABLED)

        def wait_enabled(name, bound=10.0):
            deadline = time.monotonic() + bound
            while not is_enabled(name) and time.monotonic() < deadline:
                time.sleep(0.1)
            return is_enabled(name)

        xdotool("key", "space")
        dialog = find(app, pyatspi.ROLE_PUSH_BUTTON, "OK")
        report("keyboard: Space opens the settings dialog", dialog is not None)
        xdotool("key", "Return")  # OK, the default button
        report("keyboard: Return closes it with OK", wait_enabled("Ouvrir le port de communication série"))
        xdotool("windowfocus", "--sync", window)
        report("keyboard: Tab reaches the open button", tab_to("Ouvrir le port de communication série"))
        xdotool("key", "space")
        report("keyboard: Space opens the port", wait_enabled("Fermer le port de communication série"))
        report("keyboard: Tab reaches S5 ON", tab_to("S5 ON"))
        xdotool("key", "space")
        got = receive(master, 5)
        report("keyboard: Space on S5 ON sends S5N$#", got == "S5N$#", repr(got))
        report("keyboard: Tab reaches S3 momentané", tab_to("S3 momentané"))
        xdotool("keydown", "space")
        got = receive(master, 5)
        report("keyboard: S3 goes on when the key goes down", got == "S3N$#", repr(got))
        got = receive(master, 0, quiet=1.5)  # held, the server repeating the key
        report("keyboard: nothing while the key is held", got == "", repr(got))
        xdotool("keyup", "space")
        got = receive(master, 5)
        report("keyboard: S3 goes off when the key comes up", got == "S3F$#", repr(got))

        # A whole turn of Tab: every enabled button once, back to the start.
        start = focused(app)
        seen = [start]
        for _ in range(68):
            xdotool("key", "Tab")
            seen.append(focused(app, 2.0, other_than=seen[-1]))
        expected = {"Fermer le port de communication série", "Quitter", "Mettre toutes les sorties ON",
                    "Mettre toutes les sorties OFF"}
        for row in ("ON", "OFF", "bascule", "momentané"):
            expected |= {f"Toutes les sorties {row}"} if False else {f"S{n} {row}" for n in range(1, 17)}
        names = {n for n in seen if n is not None}
        names = {"Mettre toutes les sorties ON" if n == "Toutes les sorties ON" else
                 "Mettre toutes les sorties OFF" if n == "Toutes les sorties OFF" else n for n in names}
        report("keyboard: Tab visits every enabled button once and comes back",
               names == expected and seen[-1] == start and len(set(seen[:-1])) == 68,
               f"{len(set(seen[:-1]))} visited, missing {sorted(expected - names)}")
        report("keyboard: nothing on the line from moving the focus", receive(master, 0) == "")

        report("keyboard: Tab reaches Fermer", tab_to("Fermer le port de communication série"))
        xdotool("key", "space")
        report("keyboard: Space closes the port", wait_enabled("Ouvrir le port de communication série"))
        report("keyboard: Tab reaches Quitter", tab_to("Quitter"))
        xdotool("key", "space")
        code = ended(panel)
        report("keyboard: Quitter ends the program", code == 0, f"(exit {code})")
    finally:
        if panel.poll() is None:
            panel.kill()
            panel.wait()


def close_while_the_mouse_holds(link):
    """"Fermer" or "Quitter" pressed through the bus while the mouse holds
    S3 momentary: S3 goes off first, once, and the mouse's release later
    sends nothing and shows no error."""
    panel, master, app = start_panel()
    tag = f"{link} while the mouse holds S3"
    try:
        report(f"{tag}: the panel is on the accessibility bus", app is not None)
        if app is None:
            return
        button = lambda name: find(app, pyatspi.ROLE_PUSH_BUTTON, name)
        press(button("Configuration de la liaison série "))
        press(find(app, pyatspi.ROLE_PUSH_BUTTON, "OK"))
        close = button("Fermer le port de communication série")
        press(button("Ouvrir le port de communication série"))
        deadline = time.monotonic() + 10
        while not actions(close) and time.monotonic() < deadline:
            time.sleep(0.1)  # open once it offers its action
        window = xdotool("search", "--sync", "--onlyvisible", "--name", "^Panneau de commande")
        # (no --sync: the pointer may be there already, from the last run,
        # and xdotool would wait out its 15 s for a move that never comes;
        # the server takes the press after the move all the same)
        xdotool("mousemove", "--window", window, "116", "364", "mousedown", "1")
        got = receive(master, 5)
        report(f"{tag}: S3 on", got == "S3N$#", repr(got))
        report(f"{tag}: Press", press(close if link == "Fermer" else button("Quitter")))
        got = receive(master, 5, quiet=0.3, bound=3.0)
        report(f"{tag}: S3 off first", got == "S3F$#", repr(got))
        xdotool("mouseup", "1")
        got = receive(master, 0, quiet=0.5)
        report(f"{tag}: the mouse's release sends nothing more", got == "", repr(got))
        if link == "Fermer":
            report(f"{tag}: no error box",
                   xdotool("search", "--onlyvisible", "--name", "^Panneau16$") == "")
            press(button("Quitter"))
        code = ended(panel)
        report(f"{tag}: the program ends", code == 0, f"(exit {code})")
    finally:
        if panel.poll() is None:
            panel.kill()
            panel.wait()


by_mouse_free_actions()
by_keyboard()
close_while_the_mouse_holds("Fermer")
close_while_the_mouse_holds("Quitter")
for folder in made:
    shutil.rmtree(folder, ignore_errors=True)
print(f"accessibility: {passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
