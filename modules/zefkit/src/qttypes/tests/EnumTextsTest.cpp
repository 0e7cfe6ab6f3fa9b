/*
 * Checks the lookups between enum values and texts: the key of a meta-enum value, and a table with
 * text columns that is searched in both directions. One shared table with deliberate duplicates
 * serves the parameterised text-to-value test and most of the value-to-text checks, while small
 * local tables cover a single column and other text types. Table lookups are tried both in the
 * form that throws on a miss and in the form that takes a fallback.
 */
#include "qttypes/EnumTexts.h"

#include "TestEnums.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using qttypes_test::AlarmLevel;

TEST(MetaEnumKey, GivesTheKeyOrTheNullTextForANumberWithoutOne)
{
    EXPECT_EQ(qt::metaEnumKey(AlarmLevel::HIGH), QStringLiteral("HIGH"));
    EXPECT_EQ(qt::metaEnumKey(qttypes_test::Sector::WIDE), QStringLiteral("WIDE"));
    EXPECT_EQ(qt::metaEnumKey(qttypes_test::Pin::AnalogInput), QStringLiteral("AnalogInput"));
    // isNull() is asked because a null QString compares equal to an empty one.
    EXPECT_TRUE(qt::metaEnumKey(static_cast<AlarmLevel::Value>(7)).isNull());
}

enum class Mode
{
    Off,
    On,
    Auto,
    Spare,  // no entry
};

// Unscoped, so that an enumerator converts to the number that selects the column as a template
// argument.
enum Column : std::size_t
{
    Stored,
    Shown,
};

// Two entries share a stored text and two share a value, so that "first entry wins" shows.
const qt::EnumTextTable<Mode, QString, 2>& table()
{
    // "on" in the stored column must give Mode::On, which stands before Spare. Mode::Auto must
    // give "auto", yet "automatic" still leads back to Auto.
    static const qt::EnumTextTable<Mode, QString, 2> instance({
        {Mode::Off, {QStringLiteral("off"), QStringLiteral("Off")}},
        {Mode::On, {QStringLiteral("on"), QStringLiteral("On")}},
        {Mode::Auto, {QStringLiteral("auto"), QStringLiteral("Automatic")}},
        {Mode::Auto, {QStringLiteral("automatic"), QStringLiteral("Later")}},
        {Mode::Spare, {QStringLiteral("on"), QStringLiteral("Shadowed")}},
    });
    return instance;
}

struct TextCase
{
    const char* text;
    std::size_t column;
    std::optional<Mode> value;  // none: no entry has the text
};

// GoogleTest finds this overload by the argument's namespace and shows its text when a case fails.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << '"' << c.text << "\" in column " << c.column;
}

class EnumTextTableByText : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(EnumTextTableByText, FindsTheFirstEntryWithTheExactTextInTheColumn)
{
    const TextCase& c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    // The column is a template argument, so the case's run-time column has to choose between two
    // instantiations.
    const auto valueOf = [&] { return c.column == Stored ? table().valueOf<Stored>(text) : table().valueOf<Shown>(text); };
    const auto valueOr = [&] {
        return c.column == Stored ? table().valueOr<Stored>(text, Mode::Spare) : table().valueOr<Shown>(text, Mode::Spare);
    };
    if (c.value) {
        // For "Shadowed" the expected value is also the fallback, so it is valueOf() that proves
        // the entry was found.
        EXPECT_EQ(valueOf(), *c.value);
        EXPECT_EQ(valueOr(), *c.value);
    } else {
        EXPECT_THROW(valueOf(), exception::InvalidValue);
        EXPECT_EQ(valueOr(), Mode::Spare);
    }
}

// The misses use a text that belongs to the other column, a trailing space and the empty text, so
// a lookup that ignored case or trimmed its input would fail here.
INSTANTIATE_TEST_SUITE_P(Texts, EnumTextTableByText,
                         ::testing::Values(TextCase{"off", Stored, Mode::Off}, TextCase{"on", Stored, Mode::On},
                                           TextCase{"automatic", Stored, Mode::Auto},
                                           TextCase{"Automatic", Shown, Mode::Auto},
                                           TextCase{"Shadowed", Shown, Mode::Spare},
                                           TextCase{"Off", Stored, std::nullopt},
                                           TextCase{"off", Shown, std::nullopt},
                                           TextCase{"off ", Stored, std::nullopt},
                                           TextCase{"", Stored, std::nullopt},
                                           TextCase{"", Shown, std::nullopt}));

TEST(EnumTextTable, GivesTheTextOfTheFirstEntryOfTheValue)
{
    EXPECT_EQ(table().textOf<Stored>(Mode::Auto), QStringLiteral("auto"));
    EXPECT_EQ(table().textOf<Shown>(Mode::Auto), QStringLiteral("Automatic"));
    // Without a column argument the stored text is expected, "on" and not "On".
    EXPECT_EQ(table().textOf(Mode::On), QStringLiteral("on"));
    EXPECT_EQ(table().textOr<Shown>(Mode::Off, QStringLiteral("none")), QStringLiteral("Off"));
}

TEST(EnumTextTable, AValueWithoutAnEntryThrowsOrGivesTheFallback)
{
    const qt::EnumTextTable<Mode> single({{Mode::Off, {QStringLiteral("off")}}});
    EXPECT_THROW(single.textOf(Mode::On), exception::InvalidValue);
    // 42 names no enumerator, but the cast is well defined because a scoped enum has int
    // underneath.
    EXPECT_THROW(table().textOf<Shown>(static_cast<Mode>(42)), exception::InvalidValue);
    EXPECT_EQ(single.textOr(Mode::On, QStringLiteral("none")), QStringLiteral("none"));
    EXPECT_TRUE(single.textOr(Mode::On, QString()).isNull());
}

TEST(EnumTextTable, ThrowsAnInvalidValueWithoutDetails)
{
    try {
        table().valueOf(QStringLiteral("unknown"));
        FAIL() << "no exception";
    } catch (const exception::InvalidValue& e) {
        const std::string text = e.what();
        // The recorded location must lie in the table's header, where the exception is thrown.
        EXPECT_NE(text.find("qttypes/EnumTexts.h("), std::string::npos) << text;
        EXPECT_NE(text.find("Dynamic exception type: boost::wrapexcept<exception::InvalidValue>"), std::string::npos)
            << text;
        // Detail lines start with their tag in brackets; finding none shows that the failed text
        // is not carried along.
        EXPECT_EQ(text.find("[exception::"), std::string::npos) << text;
    }
}

TEST(EnumTextTable, HoldsSourceTextsAndOtherTextTypes)
{
    const qt::EnumTextTable<Mode, const char*> sources({{Mode::Off, {"Off"}}, {Mode::On, {"On"}}});
    // Compares characters; EXPECT_EQ would compare the two pointers.
    EXPECT_STREQ(sources.textOr(Mode::On, "Invalid value"), "On");
    EXPECT_STREQ(sources.textOr(Mode::Auto, "Invalid value"), "Invalid value");

    const qt::EnumTextTable<Mode, std::string> bytes({{Mode::Off, {"off"}}, {Mode::On, {"on"}}});
    EXPECT_EQ(bytes.valueOr("on", Mode::Off), Mode::On);
    EXPECT_EQ(bytes.valueOr("ON", Mode::Off), Mode::Off);
    EXPECT_EQ(bytes.textOr(Mode::Auto, {}), std::string());
}

}  // namespace
