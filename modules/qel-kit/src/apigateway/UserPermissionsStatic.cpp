/*
 * Turns the group table round: each lookup walks all groups and collects the keys whose name list
 * holds the user, so its cost grows with the whole table.
 */
#include "apigateway/UserPermissionsStatic.h"

namespace zef::apigateway {

UserPermissionsStatic::UserPermissionsStatic(const QMap<QString, QStringList>& groups)
    : m_groups(groups)
{
}

http::Permissions UserPermissionsStatic::list(const QString& user) const
{
    http::Permissions permissions;
    for (auto it = m_groups.cbegin(); it != m_groups.cend(); ++it)
    {
        if (it.value().contains(user, Qt::CaseSensitive))
        {
            permissions.groups.insert(it.key());
        }
    }
    return permissions;
}

} // namespace zef::apigateway
