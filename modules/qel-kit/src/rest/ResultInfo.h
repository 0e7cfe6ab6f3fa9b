#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace zef::rest {

struct ErrorInfo
{
    QString text;
    std::int32_t code = 0;
};

// The outcome of a query run on the thread pool: the value and, when it failed, an error.
template <class T>
struct ResultInfo
{
    T value;
    std::optional<ErrorInfo> error;
};

} // namespace zef::rest
