#pragma once

#include "archivecore/db/ArchiveDbSession.h"

#include "zef.net/StableLinkPolicySettings.h"

#include <gsl/gsl>

#include <chrono>
#include <memory>
#include <string>

class QThread;

namespace qel::db {
class QtBaseDatabase;
class StableDatabase;
}

namespace qel::archive::db {

// The session's life for both dialects; the dialects make the connection and the provider.
class BaseArchiveDbSession : public ArchiveDbSession
{
public:
    // How long connect waits for the connection to come up.
    static constexpr std::chrono::milliseconds connectTimeout{5000};

    BaseArchiveDbSession(gsl::not_null<QThread*> databaseThread, const std::string& name);
    // Waits for the database thread to delete the connection, where its timers and supervision run: the
    // database thread must still run its event loop. This thread runs none of its events meanwhile.
    ~BaseArchiveDbSession() override;

    BaseArchiveDbSession(const BaseArchiveDbSession&) = delete;
    BaseArchiveDbSession& operator=(const BaseArchiveDbSession&) = delete;

    void connect(const DbSettings& settings) override;
    bool isConnected() const override;
    const std::string& name() const override;
    gsl::not_null<qel::db::Database*> connection() const override;
    gsl::not_null<qel::archive::dao::TableProvider*> tableProvider() const override;

    gsl::not_null<qel::db::StableDatabase*> stableDatabase() const;
    // Asks the link to go online and waits until it reports Connected or Disconnected, or connectTimeout, on a
    // condition: the calling thread runs none of its events meanwhile, so nothing queued to it runs inside.
    void connectWithTimeout();

    // Retries without limit, 1000 ms apart, 10000 ms per try; 2000 ms of silence reconnect.
    static zef::net::StableLinkPolicySettings createPolicySettings();

protected:
    // Null, with an ERROR record, when the settings have no part for the dialect: no connection is
    // opened with empty values.
    virtual std::unique_ptr<qel::db::QtBaseDatabase> makeConnection(const DbSettings& settings) const = 0;
    virtual std::unique_ptr<qel::archive::dao::TableProvider> makeTableProvider(qel::db::Database& database) const = 0;

private:
    void deleteConnection();

    gsl::not_null<QThread*> m_databaseThread;
    std::unique_ptr<qel::db::QtBaseDatabase> m_connection;
    // Refers to the connection: destroyed before it.
    std::unique_ptr<qel::archive::dao::TableProvider> m_tableProvider;
    std::string m_name;
};

} // namespace qel::archive::db
