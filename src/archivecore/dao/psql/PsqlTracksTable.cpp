/*
 * Keeps one summary row per track in PostgreSQL, with its time, class, priority score, level,
 * confirmation mark and duration. Inserting a known track refreshes part of its row, and separate
 * updates change the mark or the class. The list of days with tracks is computed in the database
 * for a given time zone.
 */
#include "archivecore/dao/psql/PsqlTracksTable.h"

#include "archivecore/dao/psql/PsqlArchiveSchema.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::psql {

PsqlTracksTable::PsqlTracksTable(gsl::not_null<qel::db::Database*> database)
    : BaseTracksTable(database)
{
}

std::string PsqlTracksTable::tableName()
{
    return PsqlArchiveSchema::tableName("tracks");
}

// track_id is both primary key and foreign key: it limits a track to one row, supports the
// conflict clause of insertSql, and removes the row when the track id is deleted.
bool PsqlTracksTable::init()
{
    const std::string table = tableName();
    return getDb()->createStatement()->executeScripts({
        "CREATE TABLE IF NOT EXISTS " + table
            + " ( track_id INTEGER PRIMARY KEY, track_timestamp TIMESTAMP NOT NULL, object_class TEXT NOT NULL, "
              "priority_score DOUBLE PRECISION NOT NULL, level TEXT NOT NULL, confirmation_mark INTEGER NOT NULL, "
              "track_duration INTEGER NOT NULL, FOREIGN KEY( track_id ) REFERENCES "
            + PsqlArchiveSchema::tableName("track_ids") + " ( track_id ) ON DELETE CASCADE )",
        "CREATE INDEX IF NOT EXISTS tracks_timestamp_index ON " + table + " ( track_timestamp )",
        "CREATE INDEX IF NOT EXISTS tracks_object_class_index ON " + table + " ( object_class )",
        "CREATE INDEX IF NOT EXISTS tracks_priority_score_index ON " + table + " ( priority_score )",
        "CREATE INDEX IF NOT EXISTS tracks_level_index ON " + table + " ( level )",
    });
}

// On a repeated track_id just class, score and level take the new values; EXCLUDED is the row that
// was offered. Time, mark and duration stay as first stored. So a mark set to 1 by updateSql
// survives a later insert that carries 0.
std::string PsqlTracksTable::insertSql(const InsertBindNames& names) const
{
    return "INSERT INTO " + tableName()
        + " ( track_id, track_timestamp, object_class, priority_score, level, confirmation_mark, track_duration ) "
          "VALUES ( " + names.track_id + ", " + names.track_timestamp + ", " + names.object_class + ", "
        + names.priority_score + ", " + names.level + ", " + names.confirmation_mark + ", " + names.track_duration
        + " ) ON CONFLICT (track_id) DO UPDATE SET object_class = EXCLUDED.object_class, "
          "priority_score = EXCLUDED.priority_score, level = EXCLUDED.level";
}

// An unknown track changes no row and still counts as a successful statement.
std::string PsqlTracksTable::updateSql(const UpdateBindNames& names) const
{
    return "UPDATE " + tableName() + " SET confirmation_mark = " + names.confirmation_mark
        + " WHERE track_id = " + names.track_id;
}

std::string PsqlTracksTable::updateObjectClassSql(const UpdateObjectClassBindNames& names) const
{
    return "UPDATE " + tableName() + " SET object_class = " + names.object_class + " WHERE track_id = " + names.track_id;
}

// The stored time has no zone, so the first AT TIME ZONE declares it as UTC and the second
// converts it to local time before the date is cut off. For a zone three hours ahead, 22:30 UTC
// becomes 01:30 and counts for the following day. The result holds each day once, newest first.
// The QTimeZone argument is not used here.
std::string PsqlTracksTable::selectDates(const QTimeZone&, const std::string& zoneBindName) const
{
    // The zone is a bound value, so no zone name can change the statement.
    return "SELECT DISTINCT ((track_timestamp AT TIME ZONE 'UTC') AT TIME ZONE CAST(" + zoneBindName
        + " AS TEXT))::Date FROM " + tableName() + " ORDER BY 1 DESC";
}

std::string PsqlTracksTable::clearSql() const
{
    return "TRUNCATE " + tableName() + " CASCADE";
}

} // namespace qel::archive::dao::psql
