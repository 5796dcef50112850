#!/usr/bin/python3
"""A private desktop for one test: a system bus with logind
(python3-dbusmock's template, one session "c1"), and a session bus with the
freedesktop and GNOME screen savers. Prints the two bus addresses, one line
each, then takes one command a line on standard input and answers each with
one line:

  sleep true|false       PrepareForSleep           -> ok
  shutdown true|false    PrepareForShutdown        -> ok
  lock                   the session's Lock        -> ok
  lockedhint             the session's LockedHint  -> ok
  saver freedesktop|gnome  ActiveChanged(true)     -> ok
  inhibitors             -> how many delay locks on sleep:shutdown are held

Everything it started ends when its standard input closes."""

import os
import subprocess
import sys
import tempfile
import time

import dbus

MOCK = 'org.freedesktop.DBus.Mock'


# A session bus that also takes clients it cannot name: the panel runs as
# root of a user namespace of its own when the test is not root, and the
# uid it claims is not the one the bus sees.
CONFIG = '''<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <auth>ANONYMOUS</auth>
  <allow_anonymous/>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
'''


def start_bus(config):
    bus = subprocess.Popen(['dbus-daemon', '--config-file=' + config, '--nofork', '--print-address=1',
                            '--nopidfile'],
                           stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
    return bus, bus.stdout.readline().strip()


def start_mock(address, args):
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address, DBUS_SYSTEM_BUS_ADDRESS=address)
    # (Debian's python3-dbusmock is the system interpreter's)
    return subprocess.Popen(['/usr/bin/python3', '-m', 'dbusmock'] + args, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


def wait_for(connection, name):
    for _ in range(500):
        if connection.name_has_owner(name):
            return
        time.sleep(0.01)
    raise SystemExit(f'{name} never came')


def main():
    processes = []
    config = tempfile.NamedTemporaryFile('w', suffix='.conf')
    config.write(CONFIG)
    config.flush()
    system_bus, system_address = start_bus(config.name)
    session_bus, session_address = start_bus(config.name)
    processes += [system_bus, session_bus]
    processes.append(start_mock(system_address, ['--template', 'logind']))
    processes.append(start_mock(session_address, ['--template', 'gnome_screensaver']))
    processes.append(start_mock(session_address, ['org.freedesktop.ScreenSaver', '/org/freedesktop/ScreenSaver',
                                                  'org.freedesktop.ScreenSaver']))
    try:
        system = dbus.bus.BusConnection(system_address)
        session = dbus.bus.BusConnection(session_address)
        wait_for(system, 'org.freedesktop.login1')
        wait_for(session, 'org.gnome.ScreenSaver')
        wait_for(session, 'org.freedesktop.ScreenSaver')
        login1 = system.get_object('org.freedesktop.login1', '/org/freedesktop/login1')
        login1.AddSession('c1', 'seat0', dbus.UInt32(os.getuid()), 'operator', True, dbus_interface=MOCK)
        c1 = system.get_object('org.freedesktop.login1', '/org/freedesktop/login1/session/c1')
        savers = {
            'freedesktop': session.get_object('org.freedesktop.ScreenSaver', '/org/freedesktop/ScreenSaver'),
            'gnome': session.get_object('org.gnome.ScreenSaver', '/org/gnome/ScreenSaver'),
        }
        print(system_address)
        print(session_address, flush=True)
        for line in sys.stdin:
            words = line.split()
            if not words:
                continue
            if words[0] in ('sleep', 'shutdown'):
                signal = 'PrepareForSleep' if words[0] == 'sleep' else 'PrepareForShutdown'
                login1.EmitSignal('org.freedesktop.login1.Manager', signal, 'b', [words[1] == 'true'],
                                  dbus_interface=MOCK)
            elif words[0] == 'lock':
                c1.Lock(dbus_interface='org.freedesktop.login1.Session')
            elif words[0] == 'lockedhint':
                c1.SetLockedHint(True, dbus_interface='org.freedesktop.login1.Session')
            elif words[0] == 'saver':
                interface = 'org.gnome.ScreenSaver' if words[1] == 'gnome' else 'org.freedesktop.ScreenSaver'
                savers[words[1]].EmitSignal(interface, 'ActiveChanged', 'b', [True], dbus_interface=MOCK)
            elif words[0] == 'inhibitors':
                held = login1.ListInhibitors(dbus_interface='org.freedesktop.login1.Manager')
                print(sum(1 for i in held if i[0] == 'sleep:shutdown' and i[3] == 'delay'), flush=True)
                continue
            print('ok', flush=True)
    finally:
        for p in reversed(processes):
            p.terminate()
        for p in processes:
            p.wait()


if __name__ == '__main__':
    main()
