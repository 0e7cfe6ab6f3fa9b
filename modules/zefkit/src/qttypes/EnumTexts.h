#pragma once

// Text forms of enumeration values: the key text of a meta-enum (the counterpart of
// qt::metaEnumFromString), and tables of an enumeration's own texts (database texts,
// display texts, ...).

#include "qttypes/Exceptions.h"

#include <QMetaEnum>
#include <QString>

#include <boost/throw_exception.hpp>

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

namespace qt {

// Key text of a value of an enumeration registered as a meta-enum; a number that is
// no key gives the null text.
template <class E>
QString metaEnumKey(E value)
{
    return QString::fromLatin1(QMetaEnum::fromType<E>().valueToKey(static_cast<int>(value)));
}

// A fixed table of enumeration values and their texts, one or more texts an entry (the
// columns). Look-ups take the first matching entry in the order given, and compare
// texts exactly. The owner keeps the table in a function-local static, so it is built
// once even under concurrent first uses; afterwards it is only read, from any thread.
//
// Text is QString for texts shown or stored, or const char* for source texts that the
// owner translates on each look-up (those tables are not searched by text).
template <class E, class Text = QString, std::size_t Columns = 1>
class EnumTextTable
{
public:
    struct Entry
    {
        E value;
        std::array<Text, Columns> texts;
    };

    explicit EnumTextTable(std::vector<Entry> entries)
        : m_entries(std::move(entries))
    {
    }

    // The value whose text in the column equals the text; any other text throws exception::InvalidValue.
    template <std::size_t Column = 0>
    E valueOf(const Text& text) const
    {
        if (const Entry* entry = findText<Column>(text))
            return entry->value;
        BOOST_THROW_EXCEPTION(exception::InvalidValue());
    }

    template <std::size_t Column = 0>
    E valueOr(const Text& text, E fallback) const
    {
        const Entry* entry = findText<Column>(text);
        return entry ? entry->value : fallback;
    }

    // The value's text in the column; a value without an entry throws exception::InvalidValue.
    template <std::size_t Column = 0>
    const Text& textOf(E value) const
    {
        static_assert(Column < Columns, "no such column");
        if (const Entry* entry = findValue(value))
            return std::get<Column>(entry->texts);
        BOOST_THROW_EXCEPTION(exception::InvalidValue());
    }

    template <std::size_t Column = 0>
    Text textOr(E value, Text fallback) const
    {
        static_assert(Column < Columns, "no such column");
        const Entry* entry = findValue(value);
        return entry ? std::get<Column>(entry->texts) : fallback;
    }

private:
    const Entry* findValue(E value) const
    {
        for (const Entry& entry : m_entries) {
            if (entry.value == value)
                return &entry;
        }
        return nullptr;
    }

    template <std::size_t Column>
    const Entry* findText(const Text& text) const
    {
        static_assert(Column < Columns, "no such column");
        static_assert(!std::is_pointer_v<Text>, "texts held as pointers would be compared by address");
        for (const Entry& entry : m_entries) {
            if (std::get<Column>(entry.texts) == text)
                return &entry;
        }
        return nullptr;
    }

    std::vector<Entry> m_entries;
};

}  // namespace qt
