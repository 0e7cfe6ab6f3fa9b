#pragma once

// Golden tables for records with a JSON form, one table over records of any
// type: a row pairs a record with its exact compact JSON text and checks both
// directions (or one, for forms the writer never produces), and a malformed row
// names the error class and key path a reader fails with.

#include "testsupport/JsonCases.h"

#include "json/ConverterBase.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace jsoncases {

struct RecordCase
{
    std::string name;
    std::string json;
    // Compact JSON text of the row's record; empty for a row that is only read.
    std::function<std::string()> write;
    // Reads json and compares the result with the row's record; empty for a row that is only written.
    std::function<::testing::AssertionResult()> read;
};

inline std::ostream& operator<<(std::ostream& os, const RecordCase& c)
{
    return os << c.name << ": " << c.json;
}

template <class T>
std::function<std::string()> writerOf(T record)
{
    return [record = std::move(record)]() { return compact(ToJsonConverter<T>::convert(record)); };
}

template <class T>
std::function<::testing::AssertionResult()> readerOf(std::string json, T expected)
{
    return [json = std::move(json), expected = std::move(expected)]() {
        const T read = FromJsonConverter<T>::get(parse(json));
        if (read == expected) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "read back as " << compact(ToJsonConverter<T>::convert(read))
                                             << ", expected " << compact(ToJsonConverter<T>::convert(expected));
    };
}

// The record is written as exactly json, and json reads back as the record.
template <class T>
RecordCase golden(std::string name, T record, std::string json)
{
    return RecordCase{std::move(name), json, writerOf(record), readerOf(json, std::move(record))};
}

// json, which the writer does not produce, reads as the record.
template <class T>
RecordCase readsAs(std::string name, std::string json, T record)
{
    return RecordCase{std::move(name), json, {}, readerOf(json, std::move(record))};
}

// The record is written as exactly json, which reads back as another record.
template <class T>
RecordCase writesAs(std::string name, T record, std::string json)
{
    return RecordCase{std::move(name), std::move(json), writerOf(std::move(record)), {}};
}

inline void runRecordCase(const RecordCase& c)
{
    ASSERT_TRUE(c.write || c.read) << c.name << " checks nothing";
    if (c.write) {
        EXPECT_EQ(c.write(), c.json);
    }
    if (c.read) {
        const Outcome outcome = attempt([&c] { EXPECT_TRUE(c.read()) << c.json; });
        EXPECT_EQ(outcome.failure, Failure::None) << c.json << "\n" << outcome.what;
    }
}

struct MalformedCase
{
    std::string name;
    std::string json;
    Failure failure;
    // Key path of the error; nullopt when it must carry none.
    std::optional<std::string> keyPath;
    // A text the error's diagnostic text must hold, if any.
    std::string whatHolds;
    std::function<Outcome()> read;
};

inline std::ostream& operator<<(std::ostream& os, const MalformedCase& c)
{
    return os << c.name << ": " << c.json;
}

template <class T>
MalformedCase malformed(std::string name, std::string json, Failure failure, std::optional<std::string> keyPath,
                        std::string whatHolds = {})
{
    auto read = [json]() { return attempt([&json] { (void)FromJsonConverter<T>::get(parse(json)); }); };
    return MalformedCase{std::move(name), std::move(json), failure, std::move(keyPath), std::move(whatHolds), read};
}

inline void runMalformedCase(const MalformedCase& c)
{
    ASSERT_NE(c.failure, Failure::None) << c.name;
    const Outcome outcome = c.read();
    EXPECT_EQ(std::string(jsoncases::name(outcome.failure)), jsoncases::name(c.failure)) << c.json << "\n" << outcome.what;
    EXPECT_EQ(outcome.keyPath, c.keyPath) << c.json << "\n" << outcome.what;
    if (!c.whatHolds.empty()) {
        EXPECT_NE(outcome.what.find(c.whatHolds), std::string::npos) << outcome.what;
    }
}

// Row names as gtest shows them.
template <class Row>
std::string rowName(const ::testing::TestParamInfo<Row>& info)
{
    return info.param.name;
}

}  // namespace jsoncases
