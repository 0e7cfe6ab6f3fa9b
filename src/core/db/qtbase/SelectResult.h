#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>

#include <string>

namespace qel::db {

// Rows of one query, read forward; columns by zero-based position in the select list.
// A NULL column, or a value that does not convert, reads as 0, empty or invalid.
class SelectResult
{
public:
    virtual ~SelectResult() = default;

    // False after the last row, and at once for a query that failed.
    virtual bool next() = 0;
    virtual bool isNull(int column) const = 0;
    virtual int getInt(int column) const = 0;
    virtual double getDouble(int column) const = 0;
    virtual long long getLong64(int column) const = 0;
    // UTF-8, at its whole length.
    virtual std::string getString(int column) const = 0;
    // Decoded from getString up to its first NUL character.
    virtual QString getQString(int column) const = 0;
    // UTC.
    virtual QDateTime getDateTime(int column) const = 0;
    virtual QDate getDate(int column) const = 0;
    virtual QByteArray getQByteArray(int column) const = 0;
};

} // namespace qel::db
