#pragma once

#include "qttypes/Exceptions.h"

#include <boost/throw_exception.hpp>

#include <QString>

#include <functional>
#include <map>

namespace properties_detail {

// Display texts of one radar property enumeration, ordered by text. Built once on first use
// (the caller keeps it in a function-local static), read-only afterwards.
template <class Value>
class DisplayTextTable
{
public:
    explicit DisplayTextTable(std::map<QString, Value> entries, Value none)
        : m_entries(std::move(entries))
        , m_none(none)
    {
    }

    Value fromString(const QString& text) const
    {
        const auto it = m_entries.find(text);
        const Value value = it == m_entries.end() ? m_none : it->second;
        if (value == m_none)
            BOOST_THROW_EXCEPTION(exception::InvalidValue());
        return value;
    }

    QString toString(const Value& value) const
    {
        for (const auto& [text, entryValue] : m_entries)
        {
            if (entryValue != value)
                continue;
            if (text.isEmpty())
                break;
            return text;
        }
        BOOST_THROW_EXCEPTION(exception::InvalidValue());
    }

private:
    std::map<QString, Value> m_entries;
    Value m_none;
};

} // namespace properties_detail
