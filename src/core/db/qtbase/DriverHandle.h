#pragma once

#include <QSqlDriver>
#include <QVariant>

#include <cstring>

namespace qel::db {

// The client library's own connection under an open Qt SQL driver, when the driver hands out one of the type Qt
// names typeName (e.g. "PGconn*"); null otherwise.
template <class Connection>
Connection* openDriverHandle(const QSqlDriver* driver, const char* typeName)
{
    if (driver == nullptr || !driver->isOpen()) {
        return nullptr;
    }
    const QVariant handle = driver->handle();
    if (!handle.isValid() || std::strcmp(handle.typeName(), typeName) != 0) {
        return nullptr;
    }
    return *static_cast<Connection* const*>(handle.constData());
}

} // namespace qel::db
