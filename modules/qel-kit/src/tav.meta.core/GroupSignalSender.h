#pragma once

#include "tav.meta.core/SignalSender.h"

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tav::meta::core {

// Calls every attached slot once per emission, on the calling thread, in no
// promised order. Takes no lock, and a slot must not connect or disconnect on
// the sender that calls it: callers serialise connect, disconnect and distribute.
class GroupSignalSender : public SignalSender
{
public:
    explicit GroupSignalSender(Signal signal);

    const Signal& signal() const override;
    // Each slot gets its own copy of the arguments. A throwing slot ends the
    // emission: the exception reaches the caller and later slots are not called.
    void distribute(const std::vector<Argument>& arguments) const override;
    // An identifier that is taken keeps its first slot; the new one is dropped.
    void connect(const std::string& slotId, std::function<void(std::vector<Argument>)> slot) override;
    // An unknown identifier is ignored.
    void disconnect(const std::string& slotId) override;

private:
    const Signal m_signal;
    std::unordered_map<std::string, std::function<void(std::vector<Argument>)>> m_slots;
};

} // namespace tav::meta::core
