#pragma once

// Table-driven JSON read checks shared by the record tests: parse a JSON text
// (scalars included), run a reader and say which error it failed with and the
// key path that error carries.
//
// Two forms of check sit on the one classification below:
// - expectRead(text, failure, keyPath, read): any reader of a value; a missing
//   key path reads "<none>". Rows are Case.
// - expectReadFails<T> / ReadCase<T> / runReadCase: reads with
//   FromJsonConverter<T>; a missing key path is nullptr (or "") in a row.

#include "json/ConverterBase.h"
#include "qttypes/Exceptions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QString>

#include <boost/exception/diagnostic_information.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>

namespace jsoncases {

// Any JSON text, scalars included.
inline QJsonValue parse(const std::string& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString("[" + text + "]"), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.array().at(0);
}

inline std::string compact(const QJsonValue& value)
{
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1).toStdString();
}

enum class Failure
{
    None,
    MissingNode,
    UnexpectedType,
    UnexpectedValue,
    StringParseFailed,
    InvalidValue,
    Other,
};

// The name the expectRead tables give the failure.
using Error = Failure;

inline const char* name(Failure failure)
{
    switch (failure) {
    case Failure::None: return "none";
    case Failure::MissingNode: return "MissingNode";
    case Failure::UnexpectedType: return "UnexpectedType";
    case Failure::UnexpectedValue: return "UnexpectedValue";
    case Failure::StringParseFailed: return "StringParseFailed";
    case Failure::InvalidValue: return "InvalidValue";
    case Failure::Other: return "other";
    }
    return "?";
}

inline void PrintTo(Failure failure, std::ostream* os)
{
    *os << name(failure);
}

struct Outcome
{
    Failure failure = Failure::None;
    std::optional<std::string> keyPath;  // none when the error carries none
    std::string what;
};

template <class E>
Outcome outcomeOf(const E& error, Failure failure)
{
    Outcome outcome{failure, std::nullopt, {}};
    if (const QString* path = boost::get_error_info<exception::json::JsonKey>(error))
        outcome.keyPath = path->toStdString();
    if constexpr (std::is_base_of_v<std::exception, E>)
        outcome.what = error.what();
    else
        outcome.what = boost::diagnostic_information(error);
    return outcome;
}

// Runs read() and says how it failed, if it did. Exceptions outside the
// system's tree pass through.
inline Outcome attempt(const std::function<void()>& read)
{
    try {
        read();
    } catch (const exception::json::MissingNode& e) {
        return outcomeOf(e, Failure::MissingNode);
    } catch (const exception::json::UnexpectedType& e) {
        return outcomeOf(e, Failure::UnexpectedType);
    } catch (const exception::json::UnexpectedValue& e) {
        return outcomeOf(e, Failure::UnexpectedValue);
    } catch (const exception::StringParseFailed<QString>& e) {
        return outcomeOf(e, Failure::StringParseFailed);
    } catch (const exception::InvalidValue& e) {
        return outcomeOf(e, Failure::InvalidValue);
    } catch (const boost::exception& e) {
        return outcomeOf(e, Failure::Other);
    }
    return {};
}

// ---- any reader of a value

// Runs read(value of text); expects it to succeed, or to fail with the error kind and key path.
template <class Read>
void expectRead(const std::string& text, Failure expected, const std::string& expectedPath, Read&& read)
{
    const QJsonValue value = parse(text);
    const Outcome outcome = attempt([&] { read(value); });
    if (outcome.failure == Failure::None) {
        EXPECT_EQ(expected, Failure::None) << text << ": read, but expected " << name(expected);
        return;
    }
    EXPECT_EQ(expected, outcome.failure) << text << "\n" << outcome.what;
    EXPECT_EQ(outcome.keyPath.value_or("<none>"), expectedPath) << text;
}

struct Case
{
    const char* json;
    Failure error;
    const char* keyPath;  // key path of the error; ignored when there is none
};

inline std::ostream& operator<<(std::ostream& os, const Case& c)
{
    return os << c.json;
}

// ---- FromJsonConverter<T>

// Reads text with FromJsonConverter<T> and checks the failure and its key path.
template <class T>
void expectReadFails(const char* text, Failure failure, const char* keyPath)
{
    const Outcome outcome = attempt([text] { (void)FromJsonConverter<T>::get(parse(text)); });
    EXPECT_EQ(name(outcome.failure), std::string(name(failure))) << text;
    EXPECT_EQ(outcome.keyPath.value_or(""), std::string(keyPath != nullptr ? keyPath : "")) << text;
}

// One row per reader outcome: the JSON, the failure (None when it reads) and
// the key path; check looks at the value read.
template <class T>
struct ReadCase
{
    const char* name;
    const char* json;
    Failure failure;
    const char* keyPath;
    std::function<void(const T&)> check;
};

template <class T>
std::ostream& operator<<(std::ostream& os, const ReadCase<T>& c)
{
    return os << c.name;
}

template <class T>
void runReadCase(const ReadCase<T>& c)
{
    if (c.failure != Failure::None) {
        expectReadFails<T>(c.json, c.failure, c.keyPath);
        return;
    }
    const T value = FromJsonConverter<T>::get(parse(c.json));
    if (c.check)
        c.check(value);
}

template <class T>
std::string caseName(const ::testing::TestParamInfo<ReadCase<T>>& info)
{
    return info.param.name;
}

}  // namespace jsoncases
