/*
 * Checks the alarm level texts in both directions, the rejection of unknown texts and values, and
 * the access through the Qt meta-object. One parameterized test runs over a row per level, while
 * separate tests cover the failures and the invokable signatures.
 */
#include "core/alarm/AlarmLevel.h"

#include "qttypes/Exceptions.h"
#include "qttypes/MetaEnum.h"

#include <QMetaMethod>

#include <gtest/gtest.h>

using qelcore::AlarmLevel;

namespace {

struct LevelCase
{
    AlarmLevel::Value value;
    const char* key;
    const char* databaseText;
    const char* displayText;
};

class AlarmLevelTexts : public ::testing::TestWithParam<LevelCase>
{
};

TEST_P(AlarmLevelTexts, DatabaseDisplayAndKeyTextsOfEveryLevel)
{
    const auto& c = GetParam();
    EXPECT_EQ(AlarmLevel::toString(c.value).toStdString(), c.databaseText);
    EXPECT_EQ(AlarmLevel::toQString(c.value).toStdString(), c.databaseText);
    EXPECT_EQ(AlarmLevel::toDisplayString(c.value).toStdString(), c.displayText);
    EXPECT_EQ(AlarmLevel::fromString(QString::fromLatin1(c.databaseText)), c.value);
    // The key text is parsed through the meta-enum and not through the text table, so this checks
    // the enumerator names themselves.
    EXPECT_EQ(qt::metaEnumFromString<AlarmLevel::Value>(QString::fromLatin1(c.key)), c.value);
}

// A new level needs a row here too, since the suite does not walk the enum by itself.
INSTANTIATE_TEST_SUITE_P(Levels, AlarmLevelTexts,
                         ::testing::Values(LevelCase{AlarmLevel::NONE, "NONE", "none", "None"},
                                           LevelCase{AlarmLevel::MEDIUM, "MEDIUM", "medium", "Medium"},
                                           LevelCase{AlarmLevel::HIGH, "HIGH", "high", "High"},
                                           LevelCase{AlarmLevel::CRITICAL, "CRITICAL", "critical", "Critical"}));

TEST(AlarmLevel, FromStringTakesOnlyTheDatabaseTexts)
{
    // Each text is a near miss: the key, the display text, a leading space, the number of HIGH and
    // the empty text. Matching therefore neither trims nor ignores case.
    for (const char* text : {"HIGH", "High", " high", "2", ""})
        EXPECT_THROW(AlarmLevel::fromString(QString::fromLatin1(text)), exception::InvalidValue) << text;
}

TEST(AlarmLevel, AValueWithoutAnEntryThrows)
{
    // The levels run from 0 to 3, so 9 has no table row. The cast is well defined because the enum
    // has int as its fixed underlying type.
    const auto unknown = static_cast<AlarmLevel::Value>(9);
    EXPECT_THROW(AlarmLevel::toString(unknown), exception::InvalidValue);
    EXPECT_THROW(AlarmLevel::toQString(unknown), exception::InvalidValue);
    EXPECT_THROW(AlarmLevel::toDisplayString(unknown), exception::InvalidValue);
}

TEST(AlarmLevel, OperationsAreInvokableThroughTheMetaObject)
{
    const QMetaObject& mo = AlarmLevel::staticMetaObject;
    for (const char* signature : {"fromString(QString)", "toQString(Value)", "toDisplayString(Value)"}) {
        // The lookup compares the signature as text, with the parameter type spelled as in the
        // declaration, and gives -1 when nothing matches. The assertion then ends the test before
        // that index is used.
        const int index = mo.indexOfMethod(signature);
        ASSERT_GE(index, 0) << signature;
        EXPECT_EQ(mo.method(index).parameterNames().size(), 1);
    }
    EXPECT_EQ(mo.method(mo.indexOfMethod("fromString(QString)")).parameterNames().first(), QByteArray("string"));
    EXPECT_EQ(mo.method(mo.indexOfMethod("toQString(Value)")).parameterNames().first(), QByteArray("value"));
    EXPECT_STREQ(mo.className(), "qelcore::AlarmLevel");
}

} // namespace
