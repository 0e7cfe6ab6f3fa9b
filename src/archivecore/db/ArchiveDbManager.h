#pragma once

#include "archivecore/db/ArchiveDbSession.h"
#include "archivecore/db/DbSettings.h"

#include <QThread>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qel::archive::db {

// The archive database's life in the process: the "Database Thread" on which every connection lives,
// the settings (read once, at first use), named sessions of the configured driver, and the preparation
// of the schema. One per process; every session is destroyed before it.
class ArchiveDbManager
{
public:
    ArchiveDbManager();
    // Ends the thread's event loop and waits for it.
    ~ArchiveDbManager();

    ArchiveDbManager(const ArchiveDbManager&) = delete;
    ArchiveDbManager& operator=(const ArchiveDbManager&) = delete;

    void loadSettings();
    const DbSettings& ensureSettings();
    // Whether the settings file could be used (loaded at first use); its failure has been logged once.
    bool hasUsableSettings();

    // Connected or not (the caller tests isConnected); blocks up to 5000 ms while it connects.
    std::unique_ptr<ArchiveDbSession> newSession(const std::string& name);

    static bool initMetaTables(ArchiveDbSession& session);
    static bool initDataTables(ArchiveDbSession& session);
    static bool initViews(ArchiveDbSession& session);

    // "../share/resources/db_updates".
    static std::filesystem::path getDbUpdatesFolderPath();
    bool updateDb(ArchiveDbSession& session);
    // Meta tables, update scripts, data tables, views; stops at the first step that fails, with its ERROR.
    bool prepareDb(ArchiveDbSession& session);

    QThread* thread();

private:
    void loadSettingsLocked();

    // Guards the settings and their usability.
    std::mutex settingsMutex;
    std::optional<DbSettings> settings;
    bool settingsUsable = false;
    QThread databaseThread;
};

} // namespace qel::archive::db
