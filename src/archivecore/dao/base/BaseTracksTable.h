#pragma once

#include "archivecore/dao/TracksTable.h"

#include <QTimeZone>

#include <gsl/gsl>

#include <functional>
#include <string>

namespace qel::db {
class Database;
class SqlStatement;
} // namespace qel::db

namespace qel::archive::dao::base {

class BaseTracksTable : public TracksTable
{
public:
    struct InsertBindNames
    {
        std::string track_id;
        std::string track_timestamp;
        std::string object_class;
        std::string priority_score;
        std::string level;
        std::string confirmation_mark;
        std::string track_duration;
    };
    struct UpdateBindNames
    {
        std::string track_id;
        std::string confirmation_mark;
    };
    struct UpdateObjectClassBindNames
    {
        std::string track_id;
        std::string object_class;
    };

    explicit BaseTracksTable(gsl::not_null<qel::db::Database*> database);

    void clear() override;
    bool insert(const qelcore::Track& track, int columnId) override;
    qel::archive::core::TrackDatesInfo loadDates(const qel::archive::core::TrackDatesFilter& filter) override;
    void updateConfirmation(int columnId, qelcore::ConfirmationMark::Value mark) override;
    void updateObjectClass(int columnId, qelcore::ObjectClass::Value objectClass) override;

    static InsertBindNames makeInsertBindNames(qel::db::SqlStatement& statement);
    static UpdateBindNames makeUpdateBindNames(qel::db::SqlStatement& statement);
    static UpdateObjectClassBindNames makeUpdateObjectClassBindNames(qel::db::SqlStatement& statement);
    static void bindInsertValues(qel::db::SqlStatement& statement, const InsertBindNames& names,
                                 const qelcore::Track& track, int columnId);

protected:
    virtual std::string insertSql(const InsertBindNames& names) const = 0;
    virtual std::string updateSql(const UpdateBindNames& names) const = 0;
    virtual std::string updateObjectClassSql(const UpdateObjectClassBindNames& names) const = 0;
    // The zone's identifier is bound under zoneBindName where the dialect names zones; a dialect that
    // counts in offsets writes the zone's whole minutes from UTC instead.
    virtual std::string selectDates(const QTimeZone& zone, const std::string& zoneBindName) const = 0;
    virtual std::string clearSql() const = 0;

    qel::db::Database* getDb() const;

private:
    // Steps shared by both updates: lock, transaction, prepare, bind, execute; failures are logged as
    // `failure` followed by the exception's text.
    void update(const std::string& sql, const std::function<void(qel::db::SqlStatement&)>& bind,
                const std::string& failure);

    gsl::not_null<qel::db::Database*> database;
};

} // namespace qel::archive::dao::base
