#pragma once

#include "core/archive/SourceCredentials.h"

#include <QString>

namespace qel::archive::core {

// A request to add a source or to change its host.
struct SourceSpec
{
    QString name;
    QString host;
    SourceCredentials credentials;
};

} // namespace qel::archive::core
