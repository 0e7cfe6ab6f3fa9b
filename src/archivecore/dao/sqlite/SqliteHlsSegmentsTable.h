/*
 * Declares the SQLite dialect of the HLS segment table. The base class receives statement texts
 * from the protected overrides; their string parameters are placeholder names or SQL fragments,
 * not the values themselves.
 */
#pragma once

#include "archivecore/dao/base/BaseHlsSegmentsTable.h"

namespace qel::archive::dao::sqlite {

class SqliteHlsSegmentsTable : public base::BaseHlsSegmentsTable
{
public:
    explicit SqliteHlsSegmentsTable(gsl::not_null<qel::db::Database*> database);

    bool init() override;

protected:
    std::string selectSegmentsSql(const std::string& deviceId, const std::string& stream, const std::string& begin,
                                  const std::string& end) const override;
    std::string insertSql(const InsertBindNames& names) const override;
    std::string selectSegmentsToRemoveSql(const std::string& limit) const override;
    std::string selectLatestSegmentsSql(const std::string& limit) const override;
    std::string selectSegmentsToRemoveUntilSql(const std::string& until) const override;
    std::string removeSegmentsLastSql(const std::string& limit) const override;
    std::string removeSegmentsUntilSql(const std::string& until) const override;
    // Tells how row ids are to be passed to removeSegmentsSql(); its number must stay under
    // SQLite's placeholder limit, since that statement uses one per id.
    RowIdsForm removeSegmentsForm() const override;
    std::string removeSegmentsSql(const std::vector<std::string>& idNames) const override;
    std::string deleteSql() const override;
};

} // namespace qel::archive::dao::sqlite
