#pragma once
// A private Wayland compositor for tests: Debian's sway, headless, on one
// 1280x1024 output, run as an ordinary user (sway refuses root: run as root,
// the test starts it as "nobody") with a runtime directory of its own; its
// IPC (swaymsg) for the window tree, workspaces and the scratchpad; and a
// pointer of its virtual-pointer protocol (the vpointer program beside the
// test). Ended with the object.

#include "coprocess.h"
#include "shipped.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <fstream>
#include <functional>
#include <string>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

class Sway {
public:
    static constexpr QSize Layout {1280, 1024};

    // With `xwayland`, X programs are shown too, through XWayland (started
    // when the first one connects; xDisplay() names it).
    explicit Sway(bool xwayland = false)
    {
        m_runtime.setAutoRemove(true);
        const std::string dir = m_runtime.path().toStdString();
        uid_t uid = geteuid();
        gid_t gid = getegid();
        if (uid == 0) {
            const passwd *nobody = getpwnam("nobody");
            if (!nobody) {
                m_why = "no user \"nobody\" to run sway as";
                return;
            }
            uid = nobody->pw_uid;
            gid = nobody->pw_gid;
        }
        {
            std::ofstream config(dir + "/config");
            // (a key held down repeats only after a minute: on a loaded
            // machine the toolkit's own repeat of a Tab whose release came
            // late would move the focus one button too far)
            config << (xwayland ? "xwayland enable\n" : "xwayland disable\n")
                   << "input type:keyboard repeat_delay 60000\n"
                      "output HEADLESS-1 mode "
                   << Layout.width() << "x" << Layout.height() << " position 0 0\n";
        }
        if (chown(dir.c_str(), uid, gid) != 0 || chown((dir + "/config").c_str(), uid, gid) != 0
            || chmod(dir.c_str(), 0700) != 0) {
            m_why = "preparing the runtime directory: " + std::string(strerror(errno));
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            const int log = ::open((dir + "/sway.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            dup2(log, 2);
            dup2(log, 1);
            if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
                _exit(126);
            clearenv();
            setenv("PATH", "/usr/bin:/bin", 1);
            setenv("HOME", dir.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
            setenv("WLR_BACKENDS", "headless", 1);
            setenv("WLR_LIBINPUT_NO_DEVICES", "1", 1);
            setenv("WLR_RENDERER", "pixman", 1);
            execlp("sway", "sway", "-c", (dir + "/config").c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        m_ipc = dir + "/sway-ipc." + std::to_string(uid) + "." + std::to_string(m_pid) + ".sock";
        m_display = dir + "/wayland-1";
        struct stat st {};
        for (int i = 0; i < 400; ++i) { // 20 s: sway starts in well under one
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                m_why = "sway ended at start (status " + std::to_string(status) + "): " + log();
                return;
            }
            if (stat(m_display.c_str(), &st) == 0 && stat(m_ipc.c_str(), &st) == 0 && msg({"-t", "get_outputs"}))
                return;
            QTest::qSleep(50);
        }
        m_why = "sway did not come up: " + log();
        end();
    }
    ~Sway() { end(); }
    Sway(const Sway &) = delete;
    Sway &operator=(const Sway &) = delete;

    // Empty once it is up; otherwise why not.
    const std::string &why() const { return m_why; }
    // Its socket, as WAYLAND_DISPLAY takes it (an absolute path).
    const std::string &display() const { return m_display; }
    // Its IPC socket, as swaymsg -s takes it.
    const std::string &ipc() const { return m_ipc; }
    std::string log() const
    {
        std::ifstream in(m_runtime.path().toStdString() + "/sway.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void end(int sig = SIGTERM)
    {
        if (m_pid > 0) {
            kill(m_pid, sig);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

    // swaymsg with these arguments; whether it succeeded.
    bool msg(const std::vector<std::string> &args, std::string *output = nullptr) const
    {
        std::vector<std::string> argv {"swaymsg", "-s", m_ipc};
        argv.insert(argv.end(), args.begin(), args.end());
        return runWith(argv, {}, output);
    }

    // The X display that sway's XWayland serves, as sway's own children
    // see it (empty without XWayland, or where sway could not say); open
    // to this process's user too (sway runs as another where we are root).
    std::string xDisplay() const
    {
        const std::string file = m_runtime.path().toStdString() + "/display";
        const passwd *we = getpwuid(geteuid());
        const std::string user = we ? we->pw_name : "root";
        std::string display;
        const bool said = msg({"exec", "xhost +si:localuser:" + user + " >/dev/null 2>&1 || true && printenv DISPLAY > " + file
                                           + ".new && mv " + file + ".new " + file})
            && QTest::qWaitFor([&] {
                   std::ifstream in(file);
                   return std::getline(in, display) && !display.empty();
               }, 10000);
        return said ? display : std::string();
    }
    // Through what a window whose title matches is shown: "xdg_shell" (a
    // native Wayland window) or "xwayland"; empty while there is none.
    QString shell(const QString &title) const
    {
        QString found;
        eachWindow(title, [&](const QJsonObject &node) {
            if (node.contains("shell"))
                found = node.value("shell").toString();
        });
        return found;
    }

    // Where the window whose title matches shows its content, in the
    // layout; empty when no such window is visible.
    QRect window(const QString &title) const
    {
        QRect found;
        eachWindow(title, [&](const QJsonObject &node) {
            if (!node.value("visible").toBool())
                return;
            const QJsonObject r = node.value("rect").toObject(), w = node.value("window_rect").toObject();
            found = QRect(r.value("x").toInt() + w.value("x").toInt(), r.value("y").toInt() + w.value("y").toInt(),
                          w.value("width").toInt(), w.value("height").toInt());
        });
        return found;
    }

private:
    // Every node of sway's tree whose name matches `title`.
    void eachWindow(const QString &title, const std::function<void(const QJsonObject &)> &seen) const
    {
        std::string tree;
        msg({"-t", "get_tree"}, &tree);
        const QRegularExpression named(title);
        const std::function<void(const QJsonObject &)> walk = [&](const QJsonObject &node) {
            if (named.match(node.value("name").toString()).hasMatch())
                seen(node);
            for (const char *children : {"nodes", "floating_nodes"})
                for (const QJsonValue &child : node.value(children).toArray())
                    walk(child.toObject());
        };
        walk(QJsonDocument::fromJson(QByteArray::fromStdString(tree)).object());
    }

    QTemporaryDir m_runtime;
    pid_t m_pid = -1;
    std::string m_why, m_ipc, m_display;
};

#ifdef PANNEAU16_VPOINTER
// A pointer of the compositor's virtual-pointer protocol, worked through
// the vpointer program; every step waits for the compositor to take it in.
class VirtualPointer {
public:
    static constexpr unsigned Left = 272; // BTN_LEFT

    explicit VirtualPointer(const std::string &display)
        : m_helper({PANNEAU16_VPOINTER}, {{"WAYLAND_DISPLAY", display}})
    {
        m_ready = answer();
    }

    bool ready() const { return m_ready; }
    const std::string &said() const { return m_said; }
    bool moveTo(QPoint p)
    {
        return command("move " + std::to_string(p.x()) + " " + std::to_string(p.y()) + " "
                       + std::to_string(Sway::Layout.width()) + " " + std::to_string(Sway::Layout.height()));
    }
    bool down(unsigned button = Left) { return command("down " + std::to_string(button)); }
    bool up(unsigned button = Left) { return command("up " + std::to_string(button)); }
    bool click(QPoint p) { return moveTo(p) && down() && up(); }

private:
    bool command(const std::string &line)
    {
        return m_ready && m_helper.send(line) && answer();
    }
    bool answer()
    {
        m_said = m_helper.line(5000);
        return m_said == "ok";
    }

    Coprocess m_helper;
    bool m_ready = false;
    std::string m_said;
};
#endif
