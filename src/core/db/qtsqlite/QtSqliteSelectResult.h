#pragma once

#include "core/db/qtbase/QtBaseSelectResult.h"

namespace qel::db {

// SQLite delivers date-times as text: ISO 8601, with or without "T", milliseconds and an offset.
class QtSqliteSelectResult : public QtBaseSelectResult
{
public:
    explicit QtSqliteSelectResult(const QSqlQuery& query);

    // A stated offset is applied; a text without one is UTC. An unparsable text gives an invalid
    // value and a WARNING record.
    QDateTime getDateTime(int column) const override;
    QDate getDate(int column) const override;
};

} // namespace qel::db
