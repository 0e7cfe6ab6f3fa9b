#pragma once

#include "archivecore/dao/AllTracksView.h"

#include <gsl/gsl>

#include <string>
#include <vector>

namespace qel::db {
class Database;
class SelectResult;
class SqlStatement;
} // namespace qel::db

namespace qel::archive::dao::base {

// The reads of whole tracks for both dialects; the dialects give the statement texts.
class BaseAllTracksView : public AllTracksView
{
public:
    // The bind names of one search statement, made whether or not the filter uses them. A list is one bound
    // value (its length costs the statement nothing but the reading of that value); so are the geo zones.
    struct BindNames
    {
        std::string deviceIds;
        std::string objectClasses;
        std::string alarmLevels;
        std::string minTimestamp;
        std::string maxTimestamp;
        std::string minPriorityScore;
        std::string maxPriorityScore;
        std::string minAlarmEventsCount;
        std::string offset;
        std::string count;
        std::string zones; // the zones with an area as one multipolygon text
        std::string minDuration;
        std::string maxDuration;
        std::string classificationSources;
        std::string classificationCount;
        std::string confirmationMarks;
    };

    // What a bound list holds: texts or whole numbers.
    enum class ListType
    {
        Text,
        Integer,
    };

    // How a dialect takes a bound list: a JSON array, or a PostgreSQL array literal ({"a","b"}).
    enum class ListForm
    {
        Json,
        PostgresArray,
    };

    struct TrackIdBindNames
    {
        std::string device;
        std::string source;
        std::string unique;
        std::string unit;
    };

    struct UpdateBindNames
    {
        std::string confirmationMark;
        std::string objectClass;
    };

    struct DeleteBindNames
    {
        std::string until;
    };

    explicit BaseAllTracksView(gsl::not_null<qel::db::Database*> database);

    QList<qelcore::Track> find(const qel::archive::core::TrackFilter& filter) const override;
    // The page's points in the points table, on the page's own filter, order and position.
    PageSize pageSize(const qel::archive::core::TrackFilter& filter) const override;
    std::int64_t pointCount(const qelcore::TrackId& id) const override;
    std::optional<qelcore::Track> find(const qelcore::TrackId& id) const override;
    std::vector<int> findIds(const qel::archive::core::TrackFilter& filter) const override;
    int count(const qel::archive::core::TrackFilter& filter) const override;
    void deleteUntil(const QDateTime& until) override;
    void updateTracks(const qel::archive::core::TrackFilter& filter, qelcore::ConfirmationMark::Value mark,
                      qelcore::ObjectClass::Value objectClass) override;

    static BindNames makeBindNames(qel::db::SqlStatement& statement, const qel::archive::core::TrackFilter& filter);
    static TrackIdBindNames makeTrackIdBindNames(qel::db::SqlStatement& statement);
    static UpdateBindNames makeUpdateBindNames(qel::db::SqlStatement& statement);
    static DeleteBindNames makeDeleteBindNames(qel::db::SqlStatement& statement);
    // Binds every value the filter holds, also those the statement has no place for; a list in the dialect's form.
    void bindValues(qel::db::SqlStatement& statement, const BindNames& names,
                    const qel::archive::core::TrackFilter& filter) const;

    // A list as one value of the form.
    static std::string listValue(const std::vector<std::string>& texts, ListForm form);
    static std::string listValue(const std::vector<int>& numbers, ListForm form);
    // The zones whose polygon has an area (three corners or more) as a "MULTIPOLYGON(...)" text, longitude first,
    // each ring closed by its first corner; empty when no zone has an area.
    static std::string zonesText(const qel::archive::core::TrackFilter& filter);
    // ", classification_object_class, classification_unit_type" with a count, NULL columns without one.
    std::string makeClassificationColumns(const std::optional<int>& classificationCount) const;
    std::string makeOrderSqlStatement() const;

protected:
    virtual std::string makeFilterSqlStatement(const BindNames& names,
                                               const qel::archive::core::TrackFilter& filter) const = 0;
    virtual std::string makeFilterPosition(const BindNames& names,
                                           const qel::archive::core::TrackFilter& filter) const = 0;
    virtual std::string makeFilterForTracksTable(const TrackIdBindNames& names) const = 0;
    virtual std::string prepareSelectQuery(const std::string& filterSql, const std::string& classificationColumns,
                                           const std::string& orderSql, const std::string& positionSql) const = 0;
    virtual std::string prepareCountQuery(const std::string& filterSql) const = 0;
    virtual std::string prepareUpdateQuery(const std::string& filterSql, const UpdateBindNames& names) const = 0;
    virtual std::string deleteSql(const DeleteBindNames& names) const = 0;
    // The condition that the column's value is one of the list bound under the name, and the list's form.
    virtual std::string inList(const std::string& column, const std::string& name, ListType type) const = 0;
    virtual ListForm listForm() const = 0;

    // Folds the rows of a ranking select into tracks.
    static QList<qelcore::Track> loadTracks(qel::db::SelectResult& result);

    // The tables a page of the search reads, as the dialect's FROM clauses write them, each named as its table;
    // the view named "v".
    struct PageTables
    {
        std::string trackIds;
        std::string tracks;
        std::string points;
        std::string alarms;
        std::string classifications;
        std::string view;
    };
    virtual PageTables pageTables() const = 0;
    // A time column as the text that the database's equality of times compares.
    virtual std::string timeText(const std::string& column) const = 0;

    // What the dialects' texts share. Table names as the dialect's FROM clauses write them: qualified with
    // an alias in PostgreSQL ("qel_archive.alarms alarms"), plain in SQLite.
    struct FilterTables
    {
        std::string trackIds;
        std::string alarms;
        std::string classifications;
    };
    // The view's columns from the tables, with the geometry column or without it.
    static std::string viewColumns(bool withGeometry);
    // The filter sub-select of the page and of the count. The page reads the view, which has a row per point: both
    // ask for a point, so that the count is of the tracks the pages list (the bulk marks take tracks without too).
    std::string makeSearchFilter(const BindNames& names, const qel::archive::core::TrackFilter& filter) const;
    // The points table as the dialect's FROM clause writes it, named "points".
    virtual std::string filterPointsTable() const = 0;
    // The conditions of the filter sub-select that both dialects write alike, after "WHERE TRUE".
    std::string filterConditions(const BindNames& names, const qel::archive::core::TrackFilter& filter,
                                 const FilterTables& tables) const;
    std::string makeFilterForTrackIds(const BindNames& names, const std::string& trackIdsTable) const;
    std::string makeFilterForAlarmEvents(const BindNames& names, const qel::archive::core::TrackFilter& filter,
                                         const std::string& alarmsTable) const;
    std::string makeFilterForClassifications(const BindNames& names, const qel::archive::core::TrackFilter& filter,
                                             const std::string& classificationsTable) const;
    // The ranking select around the filter, reading the view of the given name.
    static std::string rankingSelect(const std::string& viewName, const std::string& filterSql,
                                     const std::string& classificationColumns, const std::string& orderSql,
                                     const std::string& positionSql);
    // The identity lookup's sub-select on the given track-ids table.
    static std::string trackIdFilter(const std::string& trackIdsTable, const TrackIdBindNames& names);

    qel::db::Database* getDb() const;

private:
    // A page of the search: its tracks' summaries first, then their points and the events at their points' times
    // by plain statements, folded as the view's rows would be. Time and memory follow what the page holds.
    QList<qelcore::Track> readPage(const qel::archive::core::TrackFilter& filter) const;

    struct WriteRecords
    {
        const char* done;     // before the count of rows
        const char* finished; // after a commit
        const char* failed;   // after a rollback
    };
    // Runs the bulk mark or the age-out statement in a transaction and logs its end.
    void runWrite(qel::db::SqlStatement& statement, const WriteRecords& records);

    gsl::not_null<qel::db::Database*> database;
};

} // namespace qel::archive::dao::base
