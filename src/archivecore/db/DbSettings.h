#pragma once

#include "archivecore/db/DriverKind.h"

#include <optional>
#include <string>

namespace qel::archive::db {

// The archive database's settings: the driver and the part of that driver. Plain value; it holds the
// database password, so it is never written to the log.
struct DbSettings
{
    struct PostgreSQL
    {
        // The settings file's keys.
        struct Tag
        {
            static constexpr const char* host = "host";
            static constexpr const char* port = "port";
            static constexpr const char* db = "db";
            static constexpr const char* user = "user";
            static constexpr const char* password = "password";
        };

        // UTF-8 texts.
        std::string host;
        std::string db;
        std::string user;
        std::string password;
        int port = 0;

        bool operator==(const PostgreSQL& other) const
        {
            return host == other.host && db == other.db && user == other.user && password == other.password
                && port == other.port;
        }
    };

    struct Sqlite
    {
        struct Tag
        {
            static constexpr const char* fileName = "file";
        };

        // An absolute path, or one relative to the cache folder "../cache".
        std::string fileName;

        bool operator==(const Sqlite& other) const
        {
            return fileName == other.fileName;
        }
    };

    DriverKind::Enum driver = DriverKind::Postgres;
    // Present after a successful read with the driver of the part.
    std::optional<PostgreSQL> postgres;
    std::optional<Sqlite> sqlite;

    bool operator==(const DbSettings& other) const
    {
        return driver == other.driver && postgres == other.postgres && sqlite == other.sqlite;
    }
};

} // namespace qel::archive::db
