#include "core/properties/Sector.h"

#include "qttypes/Exceptions.h"

#include <boost/throw_exception.hpp>

#include <QtQml>

#include <algorithm>
#include <limits>

namespace Sector {

Value fromString(const QString& string)
{
    const bool digitsOnly = !string.isEmpty() && std::all_of(string.begin(), string.end(), [](QChar c) {
        return c >= QLatin1Char('0') && c <= QLatin1Char('9');
    });
    bool ok = false;
    const uint number = digitsOnly ? string.toUInt(&ok, 10) : 0u;
    // The value type holds an int: a larger number is no sector number either.
    if (!ok || number > static_cast<uint>(std::numeric_limits<int>::max()))
        BOOST_THROW_EXCEPTION(exception::InvalidValue());
    return static_cast<Value>(number);
}

QString toString(const Value& value)
{
    return QString::number(static_cast<int>(value));
}

void registerTypes()
{
    qmlRegisterUncreatableMetaObject(staticMetaObject, "Vigrel.Types", 1, 0, "Sector", QStringLiteral("Error: only enums"));
    // The QML side knows the sector as the start sector of a work zone.
    qRegisterMetaType<Value>("StartSector.Value");
}

} // namespace Sector
