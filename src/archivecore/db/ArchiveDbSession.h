#pragma once

#include "archivecore/db/DbSettings.h"

#include <gsl/gsl>

#include <string>

namespace qel::db {
class Database;
}

namespace qel::archive::dao {
class TableProvider;
}

namespace qel::archive::db {

// One named connection to the archive database, kept open on the database thread, with the table
// provider on it. The name names the connection in every log record of the database layer.
class ArchiveDbSession
{
public:
    virtual ~ArchiveDbSession() = default;

    // Once, right after construction: makes the connection and its provider and waits up to 5000 ms for
    // the connection to come up.
    virtual void connect(const DbSettings& settings) = 0;
    // The connection is open now; false without a connection.
    virtual bool isConnected() const = 0;
    virtual const std::string& name() const = 0;
    // Throws exception::MissingEntity when the session has no connection (its settings had no part
    // for the driver).
    virtual gsl::not_null<qel::db::Database*> connection() const = 0;
    // There is a provider whenever there is a connection, open or not yet; throws exception::MissingEntity
    // otherwise. Its tables give empty results while the connection is not open.
    virtual gsl::not_null<qel::archive::dao::TableProvider*> tableProvider() const = 0;
};

} // namespace qel::archive::db
