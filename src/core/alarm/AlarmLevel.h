#pragma once

#include <QObject>
#include <QString>

namespace qelcore {

// How alarming a track is. The database texts ("none", "high", ...) are what
// the track archive stores; JSON uses the meta-enum key texts.
class AlarmLevel : public QObject
{
    Q_OBJECT

public:
    enum Value : int
    {
        NONE = 0,
        MEDIUM = 1,
        HIGH = 2,
        CRITICAL = 3,
    };
    Q_ENUM(Value)

    explicit AlarmLevel(QObject* parent = nullptr);

    // Database text to value; any other text (key texts included) throws exception::InvalidValue.
    Q_INVOKABLE static Value fromString(const QString& string);
    // Database text; a value without an entry throws exception::InvalidValue.
    static QString toString(const Value& value);
    Q_INVOKABLE static QString toQString(const Value& value);
    Q_INVOKABLE static QString toDisplayString(const Value& value);
};

} // namespace qelcore
