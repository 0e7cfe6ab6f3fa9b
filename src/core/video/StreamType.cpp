/*
 * Translates stream types to texts and back through one shared table, so both directions use the
 * same spelling.
 */
#include "core/video/StreamType.h"

#include "qttypes/EnumTexts.h"

namespace qel::video::backend::core {

namespace {

const qt::EnumTextTable<StreamType::Value, std::string>& table()
{
    // Built on the first call; the language makes this initialisation happen once even with
    // several threads.
    static const qt::EnumTextTable<StreamType::Value, std::string> instance({
        {StreamType::full_size, {"full_size"}},
        {StreamType::preview, {"preview"}},
    });
    return instance;
}

} // namespace

std::string StreamType::toString(Value value)
{
    return table().textOr(value, {});
}

StreamType::Value StreamType::fromString(const std::string& text)
{
    return table().valueOr(text, full_size);
}

} // namespace qel::video::backend::core
