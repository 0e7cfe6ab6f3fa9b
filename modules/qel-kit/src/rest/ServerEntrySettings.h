#pragma once

#include "httpconnector/ConnectionSettings.h"

#include <QString>

#include <optional>

namespace zef::rest {

// One server entry a REST-face connection is built from.
struct ServerEntrySettings
{
    http::ConnectionSettings httpSettings;
    // Carried with the entry; the connection does not read it.
    QString login;
    std::optional<http::ConnectionSettings> webSocketSettings;
};

} // namespace zef::rest
