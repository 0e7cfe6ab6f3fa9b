#pragma once

#include <QMetaType>

#include <array>
#include <cstdint>
#include <type_traits>

namespace qel::video::detector::core {

// Drone metadata as a camera delivers it; the service only carries the content.
struct DroneMeta
{
    std::array<std::uint8_t, 200> content{};
    // Whole seconds since the epoch.
    std::int64_t time = 0;
};

static_assert(sizeof(DroneMeta) == 208);
static_assert(std::is_trivially_copyable_v<DroneMeta>);

} // namespace qel::video::detector::core

Q_DECLARE_METATYPE(qel::video::detector::core::DroneMeta)
