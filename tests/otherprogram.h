#pragma once
// Another program holding a device, until it is told to let go: a child
// process with a port of its own open on it, or with a plain open() and no
// lock of any kind. The child lets go as a program ending does.

#include "comport.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

class OtherProgram {
public:
    enum Kind { Port, PlainOpen };
    OtherProgram(const std::string &device, Kind kind)
    {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0)
            std::abort();
        m_pid = fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(release[1]);
            char c = 1;
            seriallink::TComPort port;
            int fd = -1;
            try {
                seriallink::TComSettings s;
                s.Port = device;
                port.SetSettings(s);
                if (kind == Port)
                    port.OpenPort();
                else
                    fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
                c = kind == Port || fd >= 0;
            } catch (...) {
                c = 0;
            }
            (void)!::write(ready[1], &c, 1);
            (void)!::read(release[0], &c, 1); // until the parent closes its end
            port.ClosePort(); // let go of it as a program ending does
            _exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char c = 0;
        (void)!::read(ready[0], &c, 1);
        ::close(ready[0]);
        holding = c == 1;
    }
    bool holding = false;
    ~OtherProgram() { letGo(); }
    void letGo()
    {
        if (m_pid <= 0)
            return;
        ::close(m_release);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_release = -1;
};

