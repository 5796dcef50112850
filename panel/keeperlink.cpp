/*
 * Serves the keeper from the event loop and mirrors its state in the window. The keeper's Changed
 * callback leads to changed(), which compares its process and descriptors with those last seen and
 * remakes only the notifiers that no longer fit. The notifiers in turn call back into the keeper.
 */
#include "keeperlink.h"

#include "keeper.h"
#include "unit1.h"

#include <QLabel>
#include <QSocketNotifier>
#include <cstdio>

TKeeperLink::TKeeperLink(seriallink::TKeeper &keeper, TForm1 &form) : m_keeper(keeper), m_form(form)
{
    keeper.Changed = [this] { changed(); };
    form.AttachKeeper(keeper);
    changed();
}

// The callback holds this pointer; left set, the keeper, which outlives the link, would call a
// destroyed object.
TKeeperLink::~TKeeperLink() { m_keeper.Changed = nullptr; }

void TKeeperLink::changed()
{
    if (m_served != m_keeper.Pid()) {
        for (QSocketNotifier *n : {m_readable, m_writable}) {
            if (n) {
                // Deletion waits for the event loop, so the notifier is silenced now.
                n->setEnabled(false);
                n->deleteLater();
            }
        }
        m_readable = m_writable = nullptr;
        m_served = m_keeper.Pid();
        if (m_keeper.Socket() >= 0) {
            m_readable = new QSocketNotifier(m_keeper.Socket(), QSocketNotifier::Read, this);
            m_writable = new QSocketNotifier(m_keeper.Socket(), QSocketNotifier::Write, this);
            for (QSocketNotifier *n : {m_readable, m_writable})
                connect(n, &QSocketNotifier::activated, this, [this] { m_keeper.Service(); });
        }
    }
    // A writable socket would keep waking the loop, and a new notifier starts enabled, so it is
    // switched to match on every change.
    if (m_writable)
        m_writable->setEnabled(m_keeper.WantsWrite());
    // (one descriptor for every keeper; made again only if it changes)
    if (!m_freezes || m_freezes->socket() != m_keeper.FreezeWatch()) {
        if (m_freezes) {
            m_freezes->setEnabled(false);
            m_freezes->deleteLater();
            m_freezes = nullptr;
        }
        if (m_keeper.FreezeWatch() >= 0) {
            m_freezes = new QSocketNotifier(m_keeper.FreezeWatch(), QSocketNotifier::Read, this);
            connect(m_freezes, &QSocketNotifier::activated, this, [this] { m_keeper.FreezeChanged(); });
        }
    }
    const std::string &problem = m_keeper.Problem();
    m_form.ShowNoKeeper(!problem.empty());
    if (!problem.empty() && problem != m_problemTold)
        std::fprintf(stderr,
                     "panneau16: no line keeper (%s): a momentary output held when the panel is killed may stay on\n",
                     problem.c_str());
    // Stored even when empty: a lasting problem is told once, but told again if it returns after a
    // recovery.
    m_problemTold = problem;
}
