#!/usr/bin/python3
"""A private desktop for one test: a system bus with logind
(python3-dbusmock's template, one session "c1"), and a session bus with the
freedesktop and GNOME screen savers. Prints the two bus addresses, one line
each, then takes one command a line on standard input and answers each with
one line:

  sleep true|false       PrepareForSleep           -> ok
  shutdown true|false    PrepareForShutdown        -> ok
  lock                   the session's Lock        -> ok
  unlock                 the session's Unlock      -> ok
  lockedhint             the session's LockedHint set      -> ok
  unlockedhint           the session's LockedHint cleared  -> ok
  saver freedesktop|gnome [false]  ActiveChanged(true), or (false)  -> ok
  malformed KIND         from logind's own name, a message of another
                         shape than logind's: the session's
                         PropertiesChanged with a{ss}, a{sb}, a{iv} or an
                         empty a{sv}; PrepareForSleep with a string  -> ok
  stop-logind            logind ends                -> ok
  start-logind           logind starts (again), with the session  -> ok
  stop-bus, cont-bus     the system bus's daemon stopped (SIGSTOP) or
                         continued; nothing else is asked of that bus
                         while it is stopped        -> ok
  inhibitors             -> how many delay locks on sleep:shutdown are held

Everything it started ends when its standard input closes."""

import os
import signal as signal_module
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


def start_logind(system_address, system):
    """logind and its one session; its proxies."""
    mock = start_mock(system_address, ['--template', 'logind'])
    wait_for(system, 'org.freedesktop.login1')
    login1 = system.get_object('org.freedesktop.login1', '/org/freedesktop/login1')
    login1.AddSession('c1', 'seat0', dbus.UInt32(os.getuid()), 'operator', True, dbus_interface=MOCK)
    c1 = system.get_object('org.freedesktop.login1', '/org/freedesktop/login1/session/c1')
    return mock, login1, c1


# What `malformed KIND` emits, from logind's own name: the object, the
# interface, the signal, its signature and its arguments.
SESSION = 'org.freedesktop.login1.Session'
NO_NAMES = dbus.Array([], signature='s')
MALFORMED = {
    'a{ss}': ('c1', 'org.freedesktop.DBus.Properties', 'PropertiesChanged', 'sa{ss}as',
              [SESSION, dbus.Dictionary({'LockedHint': 'true'}, signature='ss'), NO_NAMES]),
    'a{sb}': ('c1', 'org.freedesktop.DBus.Properties', 'PropertiesChanged', 'sa{sb}as',
              [SESSION, dbus.Dictionary({'LockedHint': True}, signature='sb'), NO_NAMES]),
    'a{iv}': ('c1', 'org.freedesktop.DBus.Properties', 'PropertiesChanged', 'sa{iv}as',
              [SESSION, dbus.Dictionary({1: dbus.Boolean(True)}, signature='iv'), NO_NAMES]),
    'empty': ('c1', 'org.freedesktop.DBus.Properties', 'PropertiesChanged', 'sa{sv}as',
              [SESSION, dbus.Dictionary({}, signature='sv'), NO_NAMES]),
    'sleep-string': ('login1', 'org.freedesktop.login1.Manager', 'PrepareForSleep', 's', ['true']),
}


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
    processes.append(start_mock(session_address, ['--template', 'gnome_screensaver']))
    processes.append(start_mock(session_address, ['org.freedesktop.ScreenSaver', '/org/freedesktop/ScreenSaver',
                                                  'org.freedesktop.ScreenSaver']))
    logind = None
    try:
        system = dbus.bus.BusConnection(system_address)
        session = dbus.bus.BusConnection(session_address)
        logind, login1, c1 = start_logind(system_address, system)
        wait_for(session, 'org.gnome.ScreenSaver')
        wait_for(session, 'org.freedesktop.ScreenSaver')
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
            elif words[0] == 'unlock':
                c1.Unlock(dbus_interface=SESSION)
            elif words[0] in ('lockedhint', 'unlockedhint'):
                c1.SetLockedHint(words[0] == 'lockedhint', dbus_interface=SESSION)
            elif words[0] == 'saver':
                interface = 'org.gnome.ScreenSaver' if words[1] == 'gnome' else 'org.freedesktop.ScreenSaver'
                active = len(words) < 3 or words[2] == 'true'
                savers[words[1]].EmitSignal(interface, 'ActiveChanged', 'b', [active], dbus_interface=MOCK)
            elif words[0] == 'malformed':
                target, interface, signal, signature, args = MALFORMED[words[1]]
                emitter = c1 if target == 'c1' else login1
                emitter.EmitSignal(interface, signal, signature, args, dbus_interface=MOCK)
            elif words[0] == 'stop-logind':
                logind.terminate()
                logind.wait()
                for _ in range(500):
                    if not system.name_has_owner('org.freedesktop.login1'):
                        break
                    time.sleep(0.01)
            elif words[0] == 'start-logind':
                logind, login1, c1 = start_logind(system_address, system)
            elif words[0] in ('stop-bus', 'cont-bus'):
                system_bus.send_signal(signal_module.SIGSTOP if words[0] == 'stop-bus' else signal_module.SIGCONT)
            elif words[0] == 'inhibitors':
                held = login1.ListInhibitors(dbus_interface='org.freedesktop.login1.Manager')
                print(sum(1 for i in held if i[0] == 'sleep:shutdown' and i[3] == 'delay'), flush=True)
                continue
            print('ok', flush=True)
    finally:
        system_bus.send_signal(signal_module.SIGCONT)
        if logind:
            logind.terminate()
            logind.wait()
        for p in reversed(processes):
            p.terminate()
        for p in processes:
            p.wait()


if __name__ == '__main__':
    main()
