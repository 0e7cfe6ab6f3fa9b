#pragma once

#include <QSet>
#include <QString>

namespace http {

// Permission groups of a user or a route.
struct Permissions
{
    QSet<QString> groups;

    // The group that opens a route without a token.
    static const QString UNAUTHORIZED;

    // Whether the two sets share a group; two empty sets do not.
    bool match(const Permissions& other) const;
    bool unauthorized() const;
    bool empty() const;
};

} // namespace http
