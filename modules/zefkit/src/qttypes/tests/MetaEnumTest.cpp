/*
 * Checks that qt::metaEnumFromString gives an enumeration value only for a text that is exactly
 * one of its keys, and otherwise throws StringParseFailed with the text attached. A table runs
 * through good and bad texts for AlarmLevel. Single tests cover an enumeration of another class,
 * one of a namespace, and the diagnostic text of the exception.
 */
#include "qttypes/MetaEnum.h"

#include "TestEnums.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qttypes_test::AlarmLevel;

struct KeyCase
{
    QString text;
    int value;  // -1: no key
};

void PrintTo(const KeyCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class MetaEnumFromString : public ::testing::TestWithParam<KeyCase>
{
};

TEST_P(MetaEnumFromString, AcceptsOnlyTheExactKey)
{
    const KeyCase& c = GetParam();
    if (c.value >= 0) {
        EXPECT_EQ(qt::metaEnumFromString<AlarmLevel::Value>(c.text), static_cast<AlarmLevel::Value>(c.value));
        return;
    }
    try {
        qt::metaEnumFromString<AlarmLevel::Value>(c.text);
        // Reached only when nothing was thrown. An exception of another type is not caught below
        // and fails the test as well.
        FAIL() << "no exception";
    } catch (const exception::StringParseFailed<QString>& e) {
        const QString* text = boost::get_error_info<exception::StringValue>(e);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(*text, c.text);
    }
}

// "2" is refused although it is the number of HIGH, as are scoped names. "HIGH\0X" is passed with
// its length of 6: a comparison that ended at the zero would accept it.
INSTANTIATE_TEST_SUITE_P(
    Texts, MetaEnumFromString,
    ::testing::Values(KeyCase{QStringLiteral("HIGH"), 2}, KeyCase{QStringLiteral("NONE"), 0},
                      KeyCase{QStringLiteral("CRITICAL"), 3}, KeyCase{QStringLiteral("high"), -1},
                      KeyCase{QStringLiteral("High"), -1}, KeyCase{QStringLiteral("HIGH "), -1},
                      KeyCase{QStringLiteral(" HIGH"), -1}, KeyCase{QStringLiteral("2"), -1},
                      KeyCase{QString(), -1}, KeyCase{QStringLiteral("AlarmLevel::HIGH"), -1},
                      KeyCase{QStringLiteral("qttypes_test::AlarmLevel::HIGH"), -1},
                      KeyCase{QString::fromUtf8("HIGH\0X", 6), -1}, KeyCase{QString::fromUtf8("H\xC3\x8DGH"), -1},
                      KeyCase{QStringLiteral("Highly alarming"), -1}));

TEST(MetaEnum, UsesTheMetaEnumNamedLikeTheEnumeration)
{
    EXPECT_EQ(qt::metaEnumFromString<qttypes_test::Pin::Type>(QStringLiteral("AnalogInput")),
              qttypes_test::Pin::AnalogInput);
    EXPECT_EQ(static_cast<int>(qt::metaEnumFromString<qttypes_test::Pin::Type>(QStringLiteral("AnalogInput"))), 2);
}

TEST(MetaEnum, WorksForNamespaceEnumerations)
{
    EXPECT_EQ(qt::metaEnumFromString<qttypes_test::Sector::Value>(QStringLiteral("WIDE")), qttypes_test::Sector::WIDE);
    // HIGH is a key of AlarmLevel::Value. Both enumerations are called Value, so this shows that
    // the lookup does not go by the short name alone.
    EXPECT_THROW(qt::metaEnumFromString<qttypes_test::Sector::Value>(QStringLiteral("HIGH")),
                 exception::StringParseFailed<QString>);
}

TEST(MetaEnum, DiagnosticTextNamesTheEnumeration)
{
    try {
        qt::metaEnumFromString<qttypes_test::Pin::Type>(QStringLiteral("Analog"));
        FAIL() << "no exception";
    } catch (const std::exception& e) {
        const std::string text = e.what();
        // The search text ends at the bracket, before the line number, so edits to the header do
        // not break the test.
        EXPECT_NE(text.find("qttypes/MetaEnum.h("), std::string::npos) << text;
        EXPECT_NE(text.find("[with E = qttypes_test::Pin::Type]"), std::string::npos) << text;
        EXPECT_NE(text.find("Dynamic exception type: boost::wrapexcept<exception::StringParseFailed<QString> >"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("[exception::stringValue_*] = Analog\n"), std::string::npos) << text;
    }
}

}  // namespace
