#pragma once
// Which button each finger down holds, by touch point id, across the
// whole window. A button is held from its first finger down to its last
// one up. The toolkit (Qt 6.4) keeps a cancelled touch's points with the
// widgets they were on: a finger of the next touch with the same id is
// pressed where it is, but its moves and its coming up may be handed to
// another button. The button a finger pressed is the one its coming up
// lets go, wherever it is delivered.

#include <algorithm>
#include <map>
#include <vector>

namespace panel {

template <class Button> class TFingers {
public:
    // A finger down on `button`. Returns the button an earlier finger of
    // that id still held (its coming up never arrived; it comes up outside
    // now), or nullptr; `first`: the button had no finger before.
    Button *Down(int id, Button *button, bool &first)
    {
        Button *before = nullptr;
        if (auto found = m_holders.find(id); found != m_holders.end() && found->second != button)
            before = found->second;
        first = !Holds(button);
        m_holders[id] = button;
        return before;
    }
    // A finger up: the button it held, and whether that was its last one.
    Button *Up(int id, bool &last)
    {
        last = false;
        const auto found = m_holders.find(id);
        if (found == m_holders.end())
            return nullptr;
        Button *button = found->second;
        m_holders.erase(found);
        last = !Holds(button);
        return button;
    }
    // The button's fingers hold it no more (it was let go another way).
    void Forget(const Button *button)
    {
        std::erase_if(m_holders, [button](const auto &entry) { return entry.second == button; });
    }
    // Every finger is gone at once (the touch cancelled): the buttons they
    // held, each once.
    std::vector<Button *> Cancel()
    {
        std::vector<Button *> held;
        for (const auto &[id, button] : m_holders)
            if (std::find(held.begin(), held.end(), button) == held.end())
                held.push_back(button);
        m_holders.clear();
        return held;
    }
    bool Holds(const Button *button) const
    {
        return std::any_of(m_holders.begin(), m_holders.end(),
                           [button](const auto &entry) { return entry.second == button; });
    }
    // The button a finger holds, or nullptr.
    Button *HolderOf(int id) const
    {
        const auto found = m_holders.find(id);
        return found == m_holders.end() ? nullptr : found->second;
    }

private:
    std::map<int, Button *> m_holders;
};

} // namespace panel
