#include "panelcore.h"

#include "keeper.h"

#include <cerrno>
#include <thread>
#include <utility>

namespace panel {

// A thread woken from sleep here comes back a few hundred microseconds late
// (timer slack, an idle CPU waking up), so the last millisecond is waited
// out awake.
void SleepFor(std::chrono::milliseconds d)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto awake = std::chrono::milliseconds(1);
    const auto deadline = Clock::now() + d;
    const auto wakeUp = deadline - awake;
    if (Clock::now() < wakeUp)
        std::this_thread::sleep_until(wakeUp);
    while (Clock::now() < deadline)
        std::this_thread::yield();
}

TPanel::TPanel(TPanelHost &host, seriallink::TComPort &port) : m_host(host), m_port(port) {}

void TPanel::AttachKeeper(seriallink::TKeeper &keeper)
{
    m_keeper = &keeper;
    keeper.SetPause(FramePause);
    m_port.SetWatcher(&keeper);
    arm(0);
}

void TPanel::hold(int channel)
{
    arm(channel);
    m_held.Hold(channel);
}

void TPanel::letGo(int channel)
{
    m_held.Release(channel);
    arm(0);
}

// The keeper's armed set: the off frame of every held channel, and of
// `alsoHeld`, which is about to be.
void TPanel::arm(int alsoHeld)
{
    // One keeper slot per channel: a board with more channels needs more.
    static_assert(seriallink::KeeperSlots == protocol::LastChannel - protocol::FirstChannel + 1);
    if (!m_keeper)
        return;
    seriallink::TArmedSet armed {};
    for (int ch = protocol::FirstChannel; ch <= protocol::LastChannel; ++ch)
        if (ch == alsoHeld || m_held.IsHeld(ch))
            armed.at(static_cast<std::size_t>(ch - protocol::FirstChannel))
                = seriallink::ArmedSlot(protocol::frame(protocol::Action::Off, ch));
    m_keeper->Arm(armed);
    m_host.WatchChanged();
}

bool TPanel::WantsSignsOfLife() const
{
    return m_keeper && (m_keeper->Watching() || m_keeper->Sending() || m_keeper->Fired() || keeperOwes());
}

void TPanel::SignOfLife()
{
    if (m_keeper && !m_keeper->SignOfLife())
        firingTakenIn(false);
    settleFiring();
    m_host.WatchChanged(); // (the keeper may be done sending)
}

bool TPanel::keeperOwes() const
{
    for (int channel = protocol::FirstChannel; channel <= protocol::LastChannel; ++channel)
        if (m_byKeeper[channel])
            return true;
    return false;
}

// The channels the keeper's firing switches off stay held (armed with
// every keeper there is, owed, their inputs spent) until its frames are
// out: let go then, without a frame of ours; and where the keeper went
// before they were (killed, replaced), owed to us, sent by our retries.
void TPanel::settleFiring()
{
    if (!m_keeper || !keeperOwes())
        return;
    const seriallink::TFiring firing = m_keeper->TakeFiring();
    if (firing == seriallink::TFiring::Sending)
        return;
    const bool written = firing == seriallink::TFiring::Written;
    for (int channel = protocol::FirstChannel; channel <= protocol::LastChannel; ++channel)
        if (std::exchange(m_byKeeper[channel], false) && written)
            m_held.Release(channel);
    arm(0); // (and the window tries what is owed to us again)
}

void TPanel::CaughtUp()
{
    m_catchingUp = false;
    m_host.WatchChanged();
}

// A firing of the keeper since we last looked, taken in.
void TPanel::takeFiringIn()
{
    if (m_keeper && m_keeper->Fired())
        firingTakenIn(false);
}

// The keeper fired while we did not answer. Every held channel's inputs
// are spent; the channel goes off by the keeper's frames where they were
// the newest armed set and no frame of ours may have followed them
// (`afterWrite`: one did, an on frame perhaps), and is let go once they
// are out (settleFiring); otherwise it is owed, sent again by us.
void TPanel::firingTakenIn(bool afterWrite)
{
    const bool covered = !afterWrite && m_keeper->FiredCovers();
    const std::vector<int> held = m_held.Held();
    for (int channel : held) {
        m_letGo[channel] = true;
        m_byKeeper[channel] = covered;
    }
    m_keeper->FiringSeen();
    m_catchingUp = true;
    settleFiring(); // (its frames may be out already)
    m_host.WatchFired(held, !covered && !held.empty());
}

TRefusal TPanel::Refusal(const OutputEventRow &event) const
{
    if (m_keeper && m_keeper->Sending())
        return TRefusal::KeeperSending;
    return event.turnsOn ? Refusing() : TRefusal::None;
}

TRefusal TPanel::Refusing() const
{
    if (m_keeper && m_keeper->Sending())
        return TRefusal::KeeperSending;
    if (m_interruptions.Locked())
        return TRefusal::Locked;
    if (m_interruptions.GoingDown())
        return TRefusal::GoingDown;
    return m_catchingUp ? TRefusal::Unanswered : TRefusal::None;
}

std::optional<TPanelState> TPanel::State() const
{
    TEnabledFlags enabled {};
    for (std::size_t i = 0; i < StateControls.size(); ++i)
        enabled[i] = m_host.IsEnabled(StateControls[i]);
    return StateOf(enabled);
}

void TPanel::SetState(TPanelState state)
{
    const TEnabledFlags &enabled = FlagsOf(state);
    for (std::size_t i = 0; i < StateControls.size(); ++i)
        m_host.SetEnabled(StateControls[i], enabled[i]);
    m_host.StateChanged();
}

void TPanel::FormCreate() { SetState(TPanelState::Unconfigured); }

void TPanel::ConfigureClick()
{
    m_host.EditSettings(m_port);
    SetState(TPanelState::Ready); // whether the dialog ended with OK or Cancel
}

void TPanel::OpenClick()
{
    m_port.OpenPort();
    m_letGo.fill(false);
    const TSleepLock lock = m_interruptions.LineOpened();
    SetState(TPanelState::Connected);
    m_host.LineChanged(true, lock);
}

void TPanel::CloseClick()
{
    closePort();
    SetState(TPanelState::Ready);
}

void TPanel::QuitClick()
{
    closePort();
    m_host.Terminate();
}

// Nothing held can be switched off once the line is gone: it is let go
// first.
void TPanel::closePort()
{
    ReleaseAll();
    m_port.ClosePort();
    m_host.LineChanged(false, m_interruptions.LineClosed());
}

void TPanel::ReleaseAll() { releaseEach(m_held.Held()); }

void TPanel::ReleaseOwed()
{
    std::vector<int> owed;
    for (int channel : m_held.Held())
        if (m_letGo[channel])
            owed.push_back(channel);
    releaseEach(owed, true);
}

bool TPanel::OwesRelease() const
{
    for (int channel : m_held.Held())
        if (m_letGo[channel])
            return true;
    return false;
}

// Each channel's input is done with it, whether its frame goes or not: one
// that cannot go now is owed.
void TPanel::releaseEach(const std::vector<int> &channels, bool briefly)
{
    settleFiring();
    for (int channel : channels)
        m_letGo[channel] = true;
    for (int channel : channels) {
        if (!m_held.IsHeld(channel))
            continue; // (let go meanwhile, by the keeper's firing)
        try {
            release(channel, briefly);
        } catch (const seriallink::EComPort &e) {
            if (!seriallink::IsDeviceGone(e.Errno()))
                throw;
            letGo(channel);
        }
    }
}

void TPanel::SendFrame(const std::string &frame)
{
    if (writeFrame(frame, false))
        Pause(FramePause);
}

// One frame on the line, the keeper's watch told how long the write may
// take. False when the keeper fired before it could go (taken in: nothing
// was written); a firing found after it is taken in too.
bool TPanel::writeFrame(const std::string &frame, bool briefly)
{
    if (m_keeper && m_keeper->Sending())
        throw seriallink::EComPort(seriallink::TComErrorCode::WriteFailed, EBUSY,
                                   "the line's keeper is still sending its off frames");
    // (the pause after the keeper's own frames, as after ours)
    if (m_keeper)
        if (const auto left = m_keeper->PauseAfterKeeper(FramePause); left.count() > 0)
            Pause(left);
    if (m_keeper && !m_keeper->Writing(frame.size())) {
        firingTakenIn(false);
        return false;
    }
    try {
        briefly ? m_port.WriteTextBriefly(frame) : m_port.WriteText(frame);
    } catch (...) {
        if (m_keeper && !m_keeper->Written())
            firingTakenIn(true);
        throw;
    }
    if (m_keeper && !m_keeper->Written())
        firingTakenIn(true);
    return true;
}

bool TPanel::Output(const OutputEventRow &event)
{
    takeFiringIn(); // before anything queued while we did not answer
    settleFiring();
    // (a let-go is never refused: at worst its frame is owed)
    if (event.event != ButtonEvent::MouseUp && Refusal(event) != TRefusal::None)
        return false;
    const bool momentary = event.event != ButtonEvent::Click && event.channel;
    if (!momentary) {
        SendFrame(event.frame);
        return true;
    }
    const int channel = *event.channel;
    if (event.event == ButtonEvent::MouseUp) {
        // The input is done with the channel whether its frame goes or
        // not: one that cannot go now is owed, and tried again.
        if (!m_letGo[channel]) {
            try {
                Release(channel);
            } catch (...) {
                m_letGo[channel] = m_held.IsHeld(channel);
                throw;
            }
        }
        return true;
    }
    m_letGo[channel] = false;
    const bool wasHeld = m_held.IsHeld(channel);
    hold(channel);
    try {
        if (!writeFrame(event.frame, false))
            return false; // the keeper fired first: nothing went on
        Pause(FramePause);
    } catch (...) {
        if (!wasHeld && m_held.IsHeld(channel) && !m_letGo[channel])
            letGo(channel);
        throw;
    }
    return true;
}

void TPanel::release(int channel, bool briefly)
{
    if (!writeFrame(protocol::frame(protocol::Action::Off, channel), briefly))
        return;
    letGo(channel);
    Pause(FramePause);
}

} // namespace panel
