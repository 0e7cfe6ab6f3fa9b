#pragma once

#include "archivecore/dao/SegmentsTable.h"

#include <QTimeZone>

#include <gsl/gsl>

#include <string>

namespace qel::db {
class Database;
class SelectResult;
class SqlStatement;
}

namespace qel::archive::dao::base {

class BaseSegmentsTable : public SegmentsTable
{
public:
    struct BindNames
    {
        std::string deviceId;
        std::string typeId;
        std::string date;
    };

    explicit BaseSegmentsTable(gsl::not_null<qel::db::Database*> database);

    void clear() override;
    bool openSegment(qel::archive::core::segments::Type type, int sourceId, const QDateTime& time) override;
    bool closeSegment(qel::archive::core::segments::Type type, int sourceId, const QDateTime& time) override;
    std::optional<int> closeLeftOpenSegments(const QDateTime& until,
                                             std::optional<std::pair<qel::archive::core::segments::Type, int>> only)
        override;
    void removeAllSegmentsUntil(const QDateTime& time, qel::archive::core::segments::Type type,
                                std::optional<int> sourceId) override;
    std::vector<qel::archive::core::segments::Segment> selectSegments(const QDateTime& begin, const QDateTime& end,
                                                                      int sourceId) override;
    std::vector<qel::archive::core::segments::Date> selectDates(int sourceId, const QByteArray& timeZone) override;

    static BindNames makeBindNames(qel::db::SqlStatement& statement);
    static void bind(qel::db::SqlStatement& statement, const BindNames& names,
                     qel::archive::core::segments::Type type, int sourceId, const QDateTime& time);
    static std::vector<qel::archive::core::segments::Segment> convertSegmentsSqlResult(qel::db::SelectResult& result);
    // Rows of kind, begin and end (UTC) to the dates those intervals cover in the zone, at each instant's own
    // offset from UTC.
    static std::vector<qel::archive::core::segments::Date> convertDatesSqlResult(qel::db::SelectResult& result,
                                                                                 const QTimeZone& zone);

    qel::db::Database* getDb() const;

protected:
    virtual std::string sqlOpenSegment(const BindNames& names) const = 0;
    virtual std::string sqlCloseSegment(const BindNames& names) const = 0;
    // Ends every open interval (only those of the source and kind named by the placeholders, when given) at the
    // last data of its source and kind before the next interval of the same source and kind, or before the bound
    // time when there is none (one placeholder per kind); at its begin without such data.
    virtual std::string sqlCloseLeftOpen(const std::string& broadcastUntil, const std::string& videoUntil,
                                         const std::optional<BindNames>& only) const = 0;
    virtual std::string sqlRemoveUntil(const std::string& until, const std::string& type,
                                       const std::optional<std::string>& source) const = 0;
    virtual std::string sqlUpdateUntil(const std::string& until, const std::string& type,
                                       const std::optional<std::string>& source) const = 0;
    // Columns device id, kind, begin and end, the times as ISO 8601 text in UTC ending in "Z", so that they
    // never pass through the host's zone; an open interval ends at the database's current UTC time.
    virtual std::string sqlSegmentsSelect(const std::string& source, const std::string& begin,
                                          const std::string& end) const = 0;
    // Distinct kind, begin and end of the source's intervals as UTC text like the interval select, by kind
    // and begin; the dates are made from them here, the same way for both dialects.
    virtual std::string sqlDatesSelect(const std::string& source) const = 0;
    virtual std::string deleteSql() const = 0;

private:
    gsl::not_null<qel::db::Database*> database;
};

} // namespace qel::archive::dao::base
