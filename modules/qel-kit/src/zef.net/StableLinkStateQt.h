#pragma once

#include <QObject>
#include <QString>

namespace zef::net {

// StableLinkState as a Qt meta-enumeration, with its key and display texts.
class StableLinkStateQt : public QObject
{
    Q_OBJECT
public:
    enum class Value : int
    {
        OFFLINE = 0,
        DISCONNECTED = 1,
        CONNECTING = 2,
        CONNECTED = 3
    };
    Q_ENUM(Value)

    explicit StableLinkStateQt(QObject* parent);

    // Exact, case-sensitive key; other text throws exception::StringParseFailed<QString>.
    Q_INVOKABLE Value fromQString(const QString& string) const;
    // Key text ("CONNECTING"); empty for a value without a key.
    Q_INVOKABLE QString toQString(Value value) const;
    // Translatable display text; "Invalid value" for a value without a key.
    Q_INVOKABLE QString toDisplayString(Value value) const;
};

} // namespace zef::net
