/*
 * Gives the segments table its SQLite dialect: the protected overrides take bind names or other
 * text and hand back a statement as a string, while init() reports its success as a bool. The
 * builders are const, so asking for a statement changes no state of the table.
 */
#pragma once

#include "archivecore/dao/base/BaseSegmentsTable.h"

namespace qel::archive::dao::sqlite {

class SqliteSegmentsTable : public base::BaseSegmentsTable
{
public:
    // A null database is refused by gsl::not_null, so the members need no null check of their own.
    explicit SqliteSegmentsTable(gsl::not_null<qel::db::Database*> database);

    bool init() override;

protected:
    std::string sqlOpenSegment(const BindNames& names) const override;
    std::string sqlCloseSegment(const BindNames& names) const override;
    std::string sqlCloseLeftOpen(const std::string& broadcastUntil, const std::string& videoUntil,
                                 const std::optional<BindNames>& only) const override;
    std::string sqlRemoveUntil(const std::string& until, const std::string& type,
                               const std::optional<std::string>& source) const override;
    std::string sqlUpdateUntil(const std::string& until, const std::string& type,
                               const std::optional<std::string>& source) const override;
    std::string sqlSegmentsSelect(const std::string& source, const std::string& begin,
                                  const std::string& end) const override;
    std::string sqlDatesSelect(const std::string& source) const override;
    std::string deleteSql() const override;
};

} // namespace qel::archive::dao::sqlite
