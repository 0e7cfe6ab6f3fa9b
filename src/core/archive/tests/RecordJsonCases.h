#pragma once

// Table-driven JSON read checks: a JSON text, the error kind it must fail with (or none)
// and the key path the error must carry.

#include "qttypes/Exceptions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace jsoncases {

enum class Error
{
    None,
    MissingNode,
    UnexpectedType,
    UnexpectedValue,
    StringParseFailed,
};

inline const char* name(Error error)
{
    switch (error)
    {
    case Error::None:
        return "none";
    case Error::MissingNode:
        return "MissingNode";
    case Error::UnexpectedType:
        return "UnexpectedType";
    case Error::UnexpectedValue:
        return "UnexpectedValue";
    case Error::StringParseFailed:
        return "StringParseFailed";
    }
    return "?";
}

// Any JSON value, not only objects.
inline QJsonValue parse(const std::string& text)
{
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(QByteArray::fromStdString("[" + text + "]"), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.array().at(0);
}

inline std::string keyPath(const boost::exception& e)
{
    const QString* path = boost::get_error_info<exception::json::JsonKey>(e);
    return path ? path->toStdString() : std::string("<none>");
}

// Runs read(value of text); expects it to succeed, or to fail with the error kind and key path.
template <class Read>
void expectRead(const std::string& text, Error expected, const std::string& expectedPath, Read&& read)
{
    const QJsonValue value = parse(text);
    try
    {
        read(value);
        EXPECT_EQ(expected, Error::None) << text << ": read, but expected " << name(expected);
        return;
    }
    catch (const exception::json::MissingNode& e)
    {
        EXPECT_EQ(expected, Error::MissingNode) << text << "\n" << e.what();
        EXPECT_EQ(keyPath(e), expectedPath) << text;
    }
    catch (const exception::json::UnexpectedType& e)
    {
        EXPECT_EQ(expected, Error::UnexpectedType) << text << "\n" << e.what();
        EXPECT_EQ(keyPath(e), expectedPath) << text;
    }
    catch (const exception::json::UnexpectedValue& e)
    {
        EXPECT_EQ(expected, Error::UnexpectedValue) << text << "\n" << e.what();
        EXPECT_EQ(keyPath(e), expectedPath) << text;
    }
    catch (const exception::StringParseFailed<QString>& e)
    {
        EXPECT_EQ(expected, Error::StringParseFailed) << text << "\n" << e.what();
        EXPECT_EQ(keyPath(e), expectedPath) << text;
    }
}

struct Case
{
    const char* json;
    Error error;
    const char* keyPath; // key path of the error; ignored when there is none
};

inline std::ostream& operator<<(std::ostream& os, const Case& c)
{
    return os << c.json;
}

} // namespace jsoncases
