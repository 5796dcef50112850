#pragma once
// A private desktop for one test (desktop_bus.py): logind on a system bus
// of its own, the screen savers on a session bus of its own, worked by
// one-line commands. Ended with the object.

#include "coprocess.h"

#include <string>
#include <unistd.h>

class DesktopBuses {
public:
    // (Debian's python3-dbusmock is the system interpreter's.)
    DesktopBuses() : m_helper({"/usr/bin/python3", PANNEAU16_SOURCE_DIR "/tests/desktop_bus.py"})
    {
        m_system = m_helper.line(10000);
        m_session = m_helper.line(2000);
    }

    bool ready() const { return m_system.rfind("unix:", 0) == 0 && m_session.rfind("unix:", 0) == 0; }
    const std::string &systemBus() const { return m_system; }
    const std::string &sessionBus() const { return m_session; }

    // One command; its answer ("ok", a number), empty when none came in 5 s.
    std::string send(const std::string &command)
    {
        return m_helper.send(command) ? m_helper.line(5000) : std::string();
    }
    // Whether the delay locks held come to `count` within `ms`.
    bool inhibitorsBecome(int count, int ms)
    {
        for (int waited = 0;; waited += 20) {
            if (send("inhibitors") == std::to_string(count))
                return true;
            if (waited >= ms)
                return false;
            usleep(20000);
        }
    }

private:
    Coprocess m_helper; // (its input closed, it ends the buses and the mocks)
    std::string m_system, m_session;
};
