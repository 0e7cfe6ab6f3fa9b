#include "core/db/qtbase/QtBaseSelectResult.h"

#include "qttypes/Strings.h"

namespace qel::db {

QtBaseSelectResult::QtBaseSelectResult(const QSqlQuery& query)
    : m_query(query)
{
}

bool QtBaseSelectResult::next()
{
    return m_query.next();
}

bool QtBaseSelectResult::isNull(int column) const
{
    return getVariant(column).isNull();
}

int QtBaseSelectResult::getInt(int column) const
{
    return getVariant(column).toInt();
}

double QtBaseSelectResult::getDouble(int column) const
{
    return getVariant(column).toDouble();
}

long long QtBaseSelectResult::getLong64(int column) const
{
    return getVariant(column).toLongLong();
}

std::string QtBaseSelectResult::getString(int column) const
{
    return strings::toUtf8(getVariant(column).toString());
}

QString QtBaseSelectResult::getQString(int column) const
{
    // Up to the first NUL, as a C string would end.
    return QString::fromUtf8(getString(column).c_str());
}

QByteArray QtBaseSelectResult::getQByteArray(int column) const
{
    return getVariant(column).toByteArray();
}

QVariant QtBaseSelectResult::getVariant(int column) const
{
    // Checked here so that a read before next() or after the last row stays silent.
    if (!m_query.isValid()) {
        return QVariant();
    }
    return m_query.value(column);
}

const QSqlQuery& QtBaseSelectResult::query() const
{
    return m_query;
}

} // namespace qel::db
