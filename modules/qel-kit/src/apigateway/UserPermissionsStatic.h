#pragma once

#include "apigateway/UserPermissionsProvider.h"

#include <QMap>
#include <QStringList>

namespace zef::apigateway {

// Groups fixed at construction: group name to the user names in it.
class UserPermissionsStatic : public UserPermissionsProvider
{
public:
    explicit UserPermissionsStatic(const QMap<QString, QStringList>& groups);

    // Every group listing the user (exact comparison); the empty set for a user in none.
    http::Permissions list(const QString& user) const override;

private:
    const QMap<QString, QStringList> m_groups;
};

} // namespace zef::apigateway
