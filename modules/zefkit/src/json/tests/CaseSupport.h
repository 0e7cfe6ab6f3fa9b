/*
 * Test support that runs a conversion, records how it ended and compares that with a table row.
 * runReadCase drives a row: capture runs the read and turns an exception into an Outcome by way of
 * describe, then expectOutcome checks it against the row's Expected. The PrintTo overloads sit in
 * the global namespace beside the Qt types, where gtest finds them by argument-dependent lookup to
 * print readable values.
 */
#pragma once

// Running one conversion and describing how it ended, so that tables of cases
// can state either the value or the exception class with its details.

#include "qttypes/Exceptions.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <optional>
#include <string>

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QDate& date, std::ostream* os)
{
    *os << (date.isNull() ? std::string("null date") : date.toString(Qt::ISODate).toStdString());
}

// Printed with milliseconds, so two values that differ only below the second do not look equal in
// a message.
inline void PrintTo(const QDateTime& dateTime, std::ostream* os)
{
    *os << (dateTime.isNull() ? std::string("null date-time") : dateTime.toString(Qt::ISODateWithMs).toStdString());
}

// Wrapped in an array because a JSON document holds no bare scalar here, so the number 5 prints as
// [5].
inline void PrintTo(const QJsonValue& value, std::ostream* os)
{
    *os << QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).toStdString();
}

namespace json_test {

// A JSON value from its text (any kind, scalars included).
inline QJsonValue js(const char* text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + text + "]", &error);
    // The brackets added above make a scalar parse; the size check then rejects text that is not
    // exactly one value, such as "1, 2" or an empty text.
    if (document.isNull() || document.array().size() != 1) {
        ADD_FAILURE() << "bad JSON in a test case: " << text;
        return QJsonValue();
    }
    return document.array().at(0);
}

enum class Failure
{
    None,
    MissingNode,
    UnexpectedType,
    UnexpectedValue,
    InvalidJson,
    StringParseFailed,
    FileError,
    Other
};

inline const char* failureName(Failure failure)
{
    switch (failure) {
    case Failure::None: return "no exception";
    case Failure::MissingNode: return "MissingNode";
    case Failure::UnexpectedType: return "UnexpectedType";
    case Failure::UnexpectedValue: return "UnexpectedValue";
    case Failure::InvalidJson: return "InvalidJson";
    case Failure::StringParseFailed: return "StringParseFailed";
    case Failure::FileError: return "FileError";
    case Failure::Other: return "other exception";
    }
    // Reached only for a number cast to Failure that names no enumerator.
    return "?";
}

// An unset optional means the exception lacked that detail, which differs from a detail holding
// empty text.
struct Outcome
{
    Failure failure = Failure::None;
    std::optional<QString> keyPath;
    std::optional<QString> error;
    std::optional<QString> value;  // jsonValue_, or stringValue_ of a parse failure
    std::optional<QString> file;
    std::string what;
};

template <class Detail>
std::optional<QString> detail(const boost::exception& e)
{
    if (const QString* value = boost::get_error_info<Detail>(e)) {
        return *value;
    }
    return std::nullopt;
}

inline Outcome describe(const boost::exception& e, Failure failure)
{
    Outcome outcome;
    outcome.failure = failure;
    outcome.keyPath = detail<exception::json::JsonKey>(e);
    outcome.error = detail<exception::json::JsonError>(e);
    outcome.value = detail<exception::json::JsonValue>(e);
    // The JSON value takes precedence; the string value is looked up only when that detail is
    // absent.
    if (!outcome.value) {
        outcome.value = detail<exception::StringValue>(e);
    }
    outcome.file = detail<exception::json::JsonFile>(e);
    // The reference cast throws std::bad_cast unless the exception also derives from
    // std::exception.
    outcome.what = dynamic_cast<const std::exception&>(e).what();
    return outcome;
}

// The first matching handler wins, so the general std::exception one must stay last or it would
// hide the specific classes. Something thrown that is not a std::exception passes through to the
// caller.
inline Outcome capture(const std::function<void()>& run)
{
    try {
        run();
    } catch (const exception::json::MissingNode& e) {
        return describe(e, Failure::MissingNode);
    } catch (const exception::json::UnexpectedType& e) {
        return describe(e, Failure::UnexpectedType);
    } catch (const exception::json::UnexpectedValue& e) {
        return describe(e, Failure::UnexpectedValue);
    } catch (const exception::json::InvalidJson& e) {
        return describe(e, Failure::InvalidJson);
    } catch (const exception::StringParseFailed<QString>& e) {
        return describe(e, Failure::StringParseFailed);
    } catch (const exception::FileError& e) {
        return describe(e, Failure::FileError);
    } catch (const std::exception& e) {
        Outcome outcome;
        outcome.failure = Failure::Other;
        outcome.what = e.what();
        return outcome;
    }
    return Outcome{};
}

// What a case expects. keyPath nullptr: the error must carry no key path;
// error / value nullptr: not checked.
struct Expected
{
    Failure failure = Failure::None;
    const char* keyPath = nullptr;
    const char* error = nullptr;
    const char* value = nullptr;
};

inline void expectOutcome(const Outcome& outcome, const Expected& expected)
{
    // Compared by name so that a mismatch prints words instead of numbers. A failed ASSERT leaves
    // only this function, so the caller carries on.
    ASSERT_EQ(failureName(outcome.failure), std::string(failureName(expected.failure))) << outcome.what;
    if (expected.failure == Failure::None) {
        return;
    }
    if (expected.keyPath == nullptr) {
        EXPECT_FALSE(outcome.keyPath.has_value()) << "key path " << outcome.keyPath->toStdString();
    } else {
        ASSERT_TRUE(outcome.keyPath.has_value()) << outcome.what;
        EXPECT_EQ(outcome.keyPath->toStdString(), expected.keyPath);
    }
    if (expected.error != nullptr) {
        ASSERT_TRUE(outcome.error.has_value()) << outcome.what;
        EXPECT_EQ(outcome.error->toStdString(), expected.error);
    }
    if (expected.value != nullptr) {
        ASSERT_TRUE(outcome.value.has_value()) << outcome.what;
        EXPECT_EQ(outcome.value->toStdString(), expected.value);
    }
}

// One row of a table: a read that must give a value (mismatch text empty) or fail as expected.
struct ReadCase
{
    std::string name;
    std::function<std::string()> read;
    Expected expected;
};

inline void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

// Equal values give the empty text, which runReadCase takes as success; T needs operator== and a
// form gtest can print.
template <class T>
std::string mismatch(const T& actual, const T& expected)
{
    if (actual == expected) {
        return std::string();
    }
    return "got " + ::testing::PrintToString(actual) + ", expected " + ::testing::PrintToString(expected);
}

inline void runReadCase(const ReadCase& c)
{
    std::string difference;
    const Outcome outcome = capture([&] { difference = c.read(); });
    expectOutcome(outcome, c.expected);
    // When the read throws, the assignment never happens and the difference stays empty, so this
    // check passes for rows that expect a failure.
    EXPECT_EQ(difference, "");
}

// Becomes part of the gtest test name, so row names must be unique within a table and hold only
// letters, digits and underscores.
inline std::string caseName(const ::testing::TestParamInfo<ReadCase>& info)
{
    return info.param.name;
}

}  // namespace json_test
