/*
 * Supplies the two PostgreSQL pieces that BaseArchiveDbSession::connect asks for: first the
 * connection, set up from the settings, then the table provider on top of it. The base class owns
 * both and does the waiting.
 */
#include "archivecore/db/PsqlArchiveDbSession.h"

#include "archivecore/dao/psql/PsqlTableProvider.h"
#include "core/db/qtpsql/QtPsqlDatabase.h"
#include "log/Logger.h"

using appkit::logger::SeverityLevel;

namespace qel::archive::db {

PsqlArchiveDbSession::PsqlArchiveDbSession(gsl::not_null<QThread*> databaseThread, const std::string& name)
    : BaseArchiveDbSession(databaseThread, name)
{
}

std::unique_ptr<qel::db::QtBaseDatabase> PsqlArchiveDbSession::makeConnection(const DbSettings& settings) const
{
    if (!settings.postgres) {
        APPKIT_LOG(SeverityLevel::ERROR) << "DB session '" << name()
                                         << "': no connection, the database settings have no part for driver '"
                                         << DriverKind::toString(DriverKind::Postgres) << "'";
        // On null, connect returns before it makes a provider, and connection() throws afterwards.
        return nullptr;
    }
    const DbSettings::PostgreSQL& part = *settings.postgres;
    auto connection = std::make_unique<qel::db::QtPsqlDatabase>(name(), createPolicySettings(), nullptr);
    // The four texts share one type, so the compiler would not notice two of them swapped.
    connection->setupConnection(part.host, part.db, part.user, part.password, part.port);
    return connection;
}

std::unique_ptr<qel::archive::dao::TableProvider> PsqlArchiveDbSession::makeTableProvider(
    qel::db::Database& database) const
{
    // Called after the wait for the link, whether or not the connection came up.
    return std::make_unique<qel::archive::dao::psql::PsqlTableProvider>(&database);
}

} // namespace qel::archive::db
