#pragma once

#include "core/db/qtbase/SelectResult.h"

#include <QSqlQuery>
#include <QVariant>

namespace qel::db {

// Result over a Qt SQL query; the dialects supply the two date getters.
class QtBaseSelectResult : public SelectResult
{
public:
    // The copy shares the driver's result set, so the result outlives the statement that made it.
    explicit QtBaseSelectResult(const QSqlQuery& query);

    bool next() override;
    bool isNull(int column) const override;
    int getInt(int column) const override;
    double getDouble(int column) const override;
    long long getLong64(int column) const override;
    std::string getString(int column) const override;
    QString getQString(int column) const override;
    QByteArray getQByteArray(int column) const override;

    // The column's value in the current row; invalid when no row is current.
    QVariant getVariant(int column) const;

protected:
    const QSqlQuery& query() const;

private:
    QSqlQuery m_query;
};

} // namespace qel::db
