/*
 * Set tests over group names; one shared name is enough for a match: {a, b} matches {b, c}.
 */
#include "httpconnector/Permissions.h"

namespace http {

const QString Permissions::UNAUTHORIZED = QStringLiteral("UNAUTHORIZED");

bool Permissions::match(const Permissions& other) const
{
    return groups.intersects(other.groups);
}

bool Permissions::unauthorized() const
{
    return groups.contains(UNAUTHORIZED);
}

bool Permissions::empty() const
{
    return groups.isEmpty();
}

} // namespace http
