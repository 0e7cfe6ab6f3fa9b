#include "core/alarm/AlarmLevel.h"

#include "qttypes/Exceptions.h"

#include <boost/throw_exception.hpp>

#include <vector>

namespace qelcore {

namespace {

struct Entry
{
    AlarmLevel::Value value;
    QString databaseText;
    QString displayText;
};

// Built on first use; a function-local static is initialised once even under concurrent first calls.
const std::vector<Entry>& table()
{
    static const std::vector<Entry> entries = [] {
        return std::vector<Entry>{
            {AlarmLevel::NONE, QStringLiteral("none"), AlarmLevel::tr("None")},
            {AlarmLevel::MEDIUM, QStringLiteral("medium"), AlarmLevel::tr("Medium")},
            {AlarmLevel::HIGH, QStringLiteral("high"), AlarmLevel::tr("High")},
            {AlarmLevel::CRITICAL, QStringLiteral("critical"), AlarmLevel::tr("Critical")},
        };
    }();
    return entries;
}

const Entry& entryOf(AlarmLevel::Value value)
{
    for (const auto& entry : table()) {
        if (entry.value == value)
            return entry;
    }
    BOOST_THROW_EXCEPTION(exception::InvalidValue());
}

} // namespace

AlarmLevel::AlarmLevel(QObject* parent)
    : QObject(parent)
{
}

AlarmLevel::Value AlarmLevel::fromString(const QString& string)
{
    for (const auto& entry : table()) {
        if (entry.databaseText == string)
            return entry.value;
    }
    BOOST_THROW_EXCEPTION(exception::InvalidValue());
}

QString AlarmLevel::toString(const Value& value)
{
    return entryOf(value).databaseText;
}

QString AlarmLevel::toQString(const Value& value)
{
    return toString(value);
}

QString AlarmLevel::toDisplayString(const Value& value)
{
    return entryOf(value).displayText;
}

} // namespace qelcore
