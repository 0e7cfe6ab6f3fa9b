/*
 * Declares the store of named versions, leaving the SQL text to a dialect's subclass through the
 * protected methods.
 */
#pragma once

#include "archivecore/dao/VersionTable.h"

#include <gsl/gsl>

#include <string>

namespace qel::db {
class Database;
}

namespace qel::archive::dao::base {

// Table "versions": one row per name, the value stored as an integer.
class BaseVersionTable : public VersionTable
{
public:
    explicit BaseVersionTable(gsl::not_null<qel::db::Database*> database);

    void clear() override;
    std::optional<int> currentSchemaVersion() const override;
    bool insertSchemaVersion(int version) override;
    bool updateSchemaVersion(int version) override;

    std::optional<int> getVersionValue(const std::string& name) const;
    bool insertVersion(const std::string& name, int value);
    bool updateVersion(const std::string& name, int value);
    qel::db::Database* db() const;

protected:
    virtual std::string selectVersionValue(const std::string& nameBind) const = 0;
    // Returns SQL text and writes nothing, unlike the public overload taking an int. An override
    // hides that overload in the subclass unless it is brought in with a using declaration.
    virtual std::string insertVersion(const std::string& nameBind, const std::string& valueBind) const = 0;
    virtual std::string updateVersion(const std::string& nameBind, const std::string& valueBind) const = 0;
    virtual std::string deleteSql() const = 0;

private:
    // Not owned: it must outlive this object.
    gsl::not_null<qel::db::Database*> database;
};

} // namespace qel::archive::dao::base
