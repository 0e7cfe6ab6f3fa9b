#pragma once

#include "core/db/qtbase/QtBaseSelectResult.h"

#include <QSqlRecord>

#include <optional>

namespace qel::db {

// PostgreSQL delivers native date and time values.
class QtPsqlSelectResult : public QtBaseSelectResult
{
public:
    explicit QtPsqlSelectResult(const QSqlQuery& query);

    // A TIMESTAMP column holds UTC: its fields are taken as they are and labelled UTC.
    // A TIMESTAMPTZ value, which the driver turns into local time, is converted back to UTC.
    QDateTime getDateTime(int column) const override;
    QDate getDate(int column) const override;

private:
    bool isTimestampWithTimeZone(int column) const;

    // Column types, read once on the first date-time read.
    mutable std::optional<QSqlRecord> m_record;
};

} // namespace qel::db
