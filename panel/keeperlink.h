#pragma once
// The line's keeper wired to the panel window and served from the event
// loop: the panel's logic arms it, its socket is watched (for writing only
// while an armed set waits to go) and so is its freezer, and while no keeper can be had the
// window's sign (TForm1::KeeperWarning) shows and one line on standard
// error says why. Made beside the keeper and the window, after both, and
// gone before them.

#include <QObject>
#include <string>
#include <sys/types.h>

class QSocketNotifier;
class TForm1;
namespace seriallink {
class TKeeper;
}

class TKeeperLink : public QObject {
public:
    TKeeperLink(seriallink::TKeeper &keeper, TForm1 &form);
    ~TKeeperLink() override;
    TKeeperLink(const TKeeperLink &) = delete;
    TKeeperLink &operator=(const TKeeperLink &) = delete;

private:
    void changed();

    seriallink::TKeeper &m_keeper;
    TForm1 &m_form;
    QSocketNotifier *m_readable = nullptr;
    QSocketNotifier *m_writable = nullptr;
    QSocketNotifier *m_freezes = nullptr;
    pid_t m_served = 0;
    std::string m_problemTold;
};
