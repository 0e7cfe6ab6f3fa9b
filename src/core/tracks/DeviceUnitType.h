#pragma once

#include <QObject>
#include <QString>

#include <map>
#include <utility>

namespace qelcore {

// The kind of unit that reported a classification.
class DeviceUnitType : public QObject
{
    Q_OBJECT

public:
    enum Value : int
    {
        RADAR = 0,
        CAMERA = 1,
        COMBINER = 2,
        REMOTE_CLASSIFIER = 3,
        OPERATOR = 4,
        UNDEFINED = 255,
    };
    Q_ENUM(Value)

    explicit DeviceUnitType(QObject* parent = nullptr);

    // Exact key text; anything else throws exception::StringParseFailed<QString>.
    Q_INVOKABLE static Value fromString(const QString& string);
    // Key text; a number that is not a key gives an empty text.
    static QString toString(const Value& value);
    Q_INVOKABLE static QString toQString(const Value& value);
    Q_INVOKABLE static QString toDisplayString(Value value);

    // Whether the map holds the value, and the flag stored for it (false when absent).
    static std::pair<bool, bool> find(const std::map<Value, bool>& flags, Value value);
    // True when no entry holds true (so also for an empty map).
    static bool noAnyCheck(const std::map<Value, bool>& flags);
};

} // namespace qelcore
