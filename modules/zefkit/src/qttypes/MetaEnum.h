#pragma once

#include "qttypes/Exceptions.h"

#include <QByteArray>
#include <QMetaEnum>
#include <QString>

namespace qt {

// The value whose meta-enum key is exactly the text: case-sensitive, nothing
// trimmed, no numbers, no "Scope::" qualification.
template <class E>
E metaEnumFromString(const QString& text)
{
    const QMetaEnum metaEnum = QMetaEnum::fromType<E>();
    const QByteArray bytes = text.toLatin1();
    for (int i = 0; i < metaEnum.keyCount(); ++i) {
        // Length-aware comparison, so an embedded zero character never matches a key prefix.
        if (bytes == QByteArray(metaEnum.key(i))) {
            return static_cast<E>(metaEnum.value(i));
        }
    }
    BOOST_THROW_EXCEPTION(exception::StringParseFailed<QString>(text));
}

}  // namespace qt
