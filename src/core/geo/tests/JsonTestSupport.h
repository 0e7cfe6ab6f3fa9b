#pragma once

// Helpers shared by the JSON tests of the core folders: parse a JSON text into
// a value and classify the failure of a reader together with its key path.

#include "json/ConverterBase.h"
#include "qttypes/Exceptions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace jsontest {

// Any JSON text, scalars included.
inline QJsonValue parse(const char* text)
{
    QJsonParseError error{};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray("[") + QByteArray(text) + QByteArray("]"), &error);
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

struct Outcome
{
    Failure failure = Failure::None;
    std::string keyPath;  // empty when the error carries none
};

inline Outcome outcomeOf(const boost::exception& error, Failure failure)
{
    Outcome outcome{failure, {}};
    if (const QString* path = boost::get_error_info<exception::json::JsonKey>(error))
        outcome.keyPath = path->toStdString();
    return outcome;
}

// Runs read() and says how it failed, if it did.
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

// Reads text with FromJsonConverter<T> and checks the failure and its key path.
template <class T>
void expectReadFails(const char* text, Failure failure, const char* keyPath)
{
    const Outcome outcome = attempt([text] { (void)FromJsonConverter<T>::get(parse(text)); });
    EXPECT_EQ(name(outcome.failure), std::string(name(failure))) << text;
    EXPECT_EQ(outcome.keyPath, std::string(keyPath != nullptr ? keyPath : "")) << text;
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

} // namespace jsontest
