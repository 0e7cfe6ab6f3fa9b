#include "core/video/StreamType.h"

#include <map>

namespace qel::video::backend::core {

std::string StreamType::toString(Value value)
{
    switch (value)
    {
    case full_size:
        return "full_size";
    case preview:
        return "preview";
    }
    return {};
}

StreamType::Value StreamType::fromString(const std::string& text)
{
    static const std::map<std::string, Value> values{
        {"full_size", full_size},
        {"preview", preview},
    };
    const auto it = values.find(text);
    return it == values.end() ? full_size : it->second;
}

} // namespace qel::video::backend::core
