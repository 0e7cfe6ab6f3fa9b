#pragma once

#include <QMetaType>

#include <cstdint>

namespace zef::net {

// What the supervisor reports about a link.
enum class StableLinkState : std::int32_t
{
    Offline = 0,      // supervision is off
    Disconnected = 1, // a connected link has been left
    Connecting = 2,   // an attempt has started; holds through a failure and the pause after it
    Connected = 3     // reported connected and not left since
};

} // namespace zef::net

// Travels by value through queued connections; the controller also registers the name "StableLinkState".
Q_DECLARE_METATYPE(zef::net::StableLinkState)
