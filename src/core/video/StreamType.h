#pragma once

#include <string>

namespace qel::video::backend::core {

// Kind of a camera stream as the device's video backend names it.
class StreamType
{
public:
    enum Value : int
    {
        full_size = 0,
        preview = 1,
    };

    // "full_size", "preview", or the empty text for any other number.
    static std::string toString(Value value);
    // Exactly "preview" gives preview; every other text gives full_size.
    static Value fromString(const std::string& text);
};

} // namespace qel::video::backend::core
