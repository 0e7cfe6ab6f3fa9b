/*
 * Keeps one summary row per track in SQLite, keyed by the id that track_ids gave to its identity.
 * init() creates the table under the connection lock, and the other overrides build statement text
 * around bind names. Storing a known track again changes its row instead of adding one, while the
 * confirmation mark has an update of its own.
 */
#include "archivecore/dao/sqlite/SqliteTracksTable.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SqlStatement.h"

#include <QDateTime>

namespace qel::archive::dao::sqlite {

SqliteTracksTable::SqliteTracksTable(gsl::not_null<qel::db::Database*> database)
    : BaseTracksTable(database)
{
}

bool SqliteTracksTable::init()
{
    // Not created without the lock: another connection of the process may be writing.
    const auto lock = getDb()->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return false;
    }
    // track_id is primary key and foreign key at once: an identity has at most one summary, and
    // deleting the identity removes it when enforcement is on.
    return getDb()->createStatement()->executeScripts({
        "CREATE TABLE IF NOT EXISTS tracks ( track_id INTEGER PRIMARY KEY, track_timestamp DATETIME NOT NULL, "
        "object_class TEXT NOT NULL, priority_score DOUBLE NOT NULL, level TEXT NOT NULL, "
        "confirmation_mark INTEGER NOT NULL, track_duration INTEGER NOT NULL, FOREIGN KEY( track_id ) "
        "REFERENCES track_ids ( track_id ) ON DELETE CASCADE )",
        "CREATE INDEX IF NOT EXISTS tracks_timestamp_index ON tracks ( track_timestamp )",
        "CREATE INDEX IF NOT EXISTS tracks_object_class_index ON tracks ( object_class )",
        "CREATE INDEX IF NOT EXISTS tracks_priority_score_index ON tracks ( priority_score )",
        "CREATE INDEX IF NOT EXISTS tracks_level_index ON tracks ( level )",
    });
}

std::string SqliteTracksTable::insertSql(const InsertBindNames& names) const
{
    // On a known id just the class, score and level are replaced. A mark set through updateSql()
    // therefore survives: if the row holds 1 and the same track is inserted again with 0, it still
    // holds 1.
    return "INSERT INTO tracks ( track_id, track_timestamp, object_class, priority_score, level, confirmation_mark, "
           "track_duration ) VALUES ( " + names.track_id + ", " + names.track_timestamp + ", " + names.object_class
        + ", " + names.priority_score + ", " + names.level + ", " + names.confirmation_mark + ", "
        + names.track_duration
        + " ) ON CONFLICT (track_id) DO UPDATE SET object_class = EXCLUDED.object_class, "
          "priority_score = EXCLUDED.priority_score, level = EXCLUDED.level";
}

std::string SqliteTracksTable::updateSql(const UpdateBindNames& names) const
{
    // An id without a row changes nothing and is no SQL error.
    return "UPDATE tracks SET confirmation_mark = " + names.confirmation_mark + " WHERE track_id = " + names.track_id;
}

std::string SqliteTracksTable::updateObjectClassSql(const UpdateObjectClassBindNames& names) const
{
    // The value lasts until insertSql() meets the same id again, which overwrites the class.
    return "UPDATE tracks SET object_class = " + names.object_class + " WHERE track_id = " + names.track_id;
}

std::string SqliteTracksTable::selectDates(const QTimeZone& zone, const std::string&) const
{
    // Only the zone's offset now, in whole minutes, enters the text.
    const int minutes = zone.offsetFromUtc(QDateTime::currentDateTimeUtc()) / 60;
    // An offset of +3 hours gives '180 minutes', so 23:30 UTC counts to the next day; -5 hours
    // gives '-300 minutes'. The number is written into the text, so the bind name goes unused.
    // Dates are year-first text, so the descending order puts the newest first.
    return "SELECT DISTINCT DATE(track_timestamp, '" + std::to_string(minutes) + " minutes') FROM tracks "
           "ORDER BY 1 DESC";
}

std::string SqliteTracksTable::clearSql() const
{
    return "DELETE FROM tracks";
}

} // namespace qel::archive::dao::sqlite
