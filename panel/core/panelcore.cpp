#include "panelcore.h"

#include "keeper.h"

#include <thread>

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
    for (int channel : channels)
        m_letGo[channel] = true;
    for (int channel : channels) {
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
    m_port.WriteText(frame);
    Pause(FramePause);
}

bool TPanel::Output(const OutputEventRow &event)
{
    if (event.turnsOn && !m_interruptions.MayTurnOn())
        return false;
    const bool momentary = event.event != ButtonEvent::Click && event.channel;
    if (!momentary) {
        SendFrame(event.frame);
        return true;
    }
    const int channel = *event.channel;
    if (event.event == ButtonEvent::MouseUp) {
        if (!m_letGo[channel])
            Release(channel);
        return true;
    }
    m_letGo[channel] = false;
    const bool wasHeld = m_held.IsHeld(channel);
    hold(channel);
    try {
        SendFrame(event.frame);
    } catch (...) {
        if (!wasHeld)
            letGo(channel);
        throw;
    }
    return true;
}

void TPanel::release(int channel, bool briefly)
{
    const std::string off = protocol::frame(protocol::Action::Off, channel);
    briefly ? m_port.WriteTextBriefly(off) : m_port.WriteText(off);
    letGo(channel);
    Pause(FramePause);
}

} // namespace panel
