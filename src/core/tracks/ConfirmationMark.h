#pragma once

#include <QObject>
#include <QString>

namespace qelcore {

// The operator's verdict on a track; its key text is also its database text.
class ConfirmationMark : public QObject
{
    Q_OBJECT

public:
    enum Value : int
    {
        UNPROCESSED = 0,
        CONFIRMED = 1,
        REJECTED = 2,
    };
    Q_ENUM(Value)

    explicit ConfirmationMark(QObject* parent = nullptr);

    // Exact key text; anything else throws exception::StringParseFailed<QString>.
    Q_INVOKABLE static Value fromString(const QString& string);
    // Key text; a number that is not a key gives an empty text.
    static QString toString(const Value& value);
    Q_INVOKABLE static QString toQString(const Value& value);
    Q_INVOKABLE static QString toDisplayString(const Value& value);
};

} // namespace qelcore
