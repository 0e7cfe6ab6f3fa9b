#pragma once

#include "archivecore/dao/HlsSegmentsTable.h"
#include "core/db/qtbase/SourceLocation.h"

#include <gsl/gsl>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace qel::db {
class Database;
class SelectResult;
class SqlStatement;
}

namespace qel::archive::dao::base {

class BaseHlsSegmentsTable : public HlsSegmentsTable
{
public:
    struct InsertBindNames
    {
        std::string deviceId;
        std::string stream;
        std::string begin;
        std::string end;
        std::string duration;
        std::string path;
        std::string discontinuity;
    };

    // How the delete of listed rows takes their ids: at most maxIds in one statement, each in a placeholder of
    // its own or all of them in one placeholder as an array text ("{1,2,3}").
    struct RowIdsForm
    {
        std::size_t maxIds;
        bool asArray;
    };

    explicit BaseHlsSegmentsTable(gsl::not_null<qel::db::Database*> database);

    void clear() override;
    bool addSegment(int sourceId, const QString& streamId, const qel::archive::hls::Segment& segment) override;
    std::vector<qel::archive::hls::Segment> selectSegments(const QDateTime& from, const QDateTime& to, int sourceId,
                                                           const QString& streamId) override;
    std::vector<qel::archive::hls::CameraVideoSegment> selectSegmentsToRemoveLast(int count) override;
    std::vector<qel::archive::hls::CameraVideoSegment> selectLatestSegments(int count) override;
    std::vector<qel::archive::hls::CameraVideoSegment> selectSegmentsToRemoveUntil(const QDateTime& cutOff) override;
    void removeSegmentsLast(int count) override;
    void removeSegmentsUntil(const QDateTime& cutOff) override;
    bool removeSegments(const std::vector<long long>& rowIds) override;

    static InsertBindNames createInsertBindNames(qel::db::SqlStatement& statement);
    static void bind(qel::db::SqlStatement& statement, const InsertBindNames& names, int sourceId,
                     const QString& streamId, const qel::archive::hls::Segment& segment);
    static qel::archive::hls::Segment convertSegmentSqlResult(qel::db::SelectResult& result);
    static std::vector<qel::archive::hls::Segment> convertSegmentsSqlResult(qel::db::SelectResult& result);
    static std::vector<qel::archive::hls::CameraVideoSegment> convertSegmentsToRemoveSqlResult(
        qel::db::SelectResult& result);

    qel::db::Database* getDb() const;

protected:
    // Adds the discontinuity column to a table made before it existed (a new table has it already): columnSql
    // counts the column's rows in the catalogue, addSql adds it with 0 for the rows stored.
    bool addDiscontinuityColumn(const std::string& columnSql, const std::string& addSql);

    // Every select gives the start as ISO 8601 text in UTC ending in "Z" (column 0), so that it never passes
    // through the host's zone. This one gives start, duration, path and the discontinuity flag.
    virtual std::string selectSegmentsSql(const std::string& deviceId, const std::string& stream,
                                          const std::string& begin, const std::string& end) const = 0;
    virtual std::string insertSql(const InsertBindNames& names) const = 0;
    // Columns start, duration, path, the source's text id, stream and row id.
    virtual std::string selectSegmentsToRemoveSql(const std::string& limit) const = 0;
    // The same columns, latest start first.
    virtual std::string selectLatestSegmentsSql(const std::string& limit) const = 0;
    virtual std::string selectSegmentsToRemoveUntilSql(const std::string& until) const = 0;
    virtual std::string removeSegmentsLastSql(const std::string& limit) const = 0;
    virtual std::string removeSegmentsUntilSql(const std::string& until) const = 0;
    virtual RowIdsForm removeSegmentsForm() const = 0;
    // The delete of the rows whose ids the placeholders hold (the one placeholder of an array).
    virtual std::string removeSegmentsSql(const std::vector<std::string>& idNames) const = 0;
    virtual std::string deleteSql() const = 0;

private:
    // At most count segments in the order of the text that sql makes from the placeholder of the limit.
    std::vector<qel::archive::hls::CameraVideoSegment> selectSegmentsLimited(
        const qelcore::SourceLocation& location, int count,
        const std::function<std::string(const std::string&)>& sql);
    // The removal course of the count and cut-off deletes: sql makes the text from the placeholder of name.
    void removeRows(const qelcore::SourceLocation& location, const std::string& name,
                    const std::function<std::string(const std::string&)>& sql,
                    const std::function<void(qel::db::SqlStatement&, const std::string&)>& bindValue);

    gsl::not_null<qel::db::Database*> database;
};

} // namespace qel::archive::dao::base
