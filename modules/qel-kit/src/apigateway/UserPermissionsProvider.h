#pragma once

#include "httpconnector/Permissions.h"

#include <QString>

namespace zef::apigateway {

// Which permission groups a user belongs to.
class UserPermissionsProvider
{
public:
    virtual ~UserPermissionsProvider() = default;
    virtual http::Permissions list(const QString& user) const = 0;
};

} // namespace zef::apigateway
