/*
 * Converts a link state to and from its key text through Qt's meta-object, and to a translated
 * text for display.
 */
#include "zef.net/StableLinkStateQt.h"

#include "qttypes/MetaEnum.h"

#include <QMetaEnum>

namespace zef::net {

StableLinkStateQt::StableLinkStateQt(QObject* parent)
    : QObject(parent)
{
}

StableLinkStateQt::Value StableLinkStateQt::fromQString(const QString& string) const
{
    return qt::metaEnumFromString<Value>(string);
}

QString StableLinkStateQt::toQString(Value value) const
{
    // valueToKey() gives null for a number without a key, which fromLatin1() turns into an empty
    // string.
    return QString::fromLatin1(QMetaEnum::fromType<Value>().valueToKey(static_cast<int>(value)));
}

QString StableLinkStateQt::toDisplayString(Value value) const
{
    switch (value) {
    case Value::OFFLINE:
        return tr("Offline");
    case Value::DISCONNECTED:
        return tr("Disconnected");
    case Value::CONNECTING:
        return tr("Connecting");
    case Value::CONNECTED:
        return tr("Connected");
    }
    // Reached only by a number cast to Value that matches no enumerator.
    return tr("Invalid value");
}

} // namespace zef::net
