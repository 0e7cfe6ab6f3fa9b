/*
 * Checks the text forms of the link state enum: value to key, value to display text, and key back
 * to value. One table drives both directions, a second list holds texts that must be refused, and
 * the remaining tests tie the Qt enum to the numbers of StableLinkState and to the names and order
 * in its meta-object.
 */
#include "zef.net/StableLinkState.h"
#include "zef.net/StableLinkStateQt.h"

#include "qttypes/Exceptions.h"

#include <QMetaEnum>
#include <QMetaMethod>

#include <gtest/gtest.h>

#include <ostream>

namespace zef::net {
namespace {

using Value = StableLinkStateQt::Value;

struct StateText
{
    // A plain int, so that the table can also hold numbers outside the enum, such as 4 and -1.
    int value;
    const char* key;
    const char* display;
};

void PrintTo(const StateText& c, std::ostream* os)
{
    *os << c.value;
}

class StableLinkStateQtTexts : public ::testing::TestWithParam<StateText>
{
protected:
    StableLinkStateQt m_texts{nullptr};
};

TEST_P(StableLinkStateQtTexts, KeyAndDisplayText)
{
    const StateText& c = GetParam();
    const auto value = static_cast<Value>(c.value);
    EXPECT_EQ(m_texts.toQString(value), QString::fromLatin1(c.key));
    EXPECT_EQ(m_texts.toDisplayString(value), QString::fromLatin1(c.display));
    // An empty key marks a number without a name. It has no way back, since parsing "" throws, as
    // the parse cases below expect.
    if (*c.key != '\0') {
        EXPECT_EQ(m_texts.fromQString(QString::fromLatin1(c.key)), value);
    }
}

// Equal numbers on both sides mean that a cast through int from one enum to the other keeps the
// state; a value inserted in just one of them would shift the rest and fail here.
TEST(StableLinkStateQt, MirrorsTheNumbersOfStableLinkState)
{
    static_assert(sizeof(StableLinkState) == 4);
    EXPECT_EQ(static_cast<int>(StableLinkState::Offline), static_cast<int>(Value::OFFLINE));
    EXPECT_EQ(static_cast<int>(StableLinkState::Disconnected), static_cast<int>(Value::DISCONNECTED));
    EXPECT_EQ(static_cast<int>(StableLinkState::Connecting), static_cast<int>(Value::CONNECTING));
    EXPECT_EQ(static_cast<int>(StableLinkState::Connected), static_cast<int>(Value::CONNECTED));
    EXPECT_EQ(static_cast<int>(StableLinkState::Connected), 3);
}

// Rows 4 and -1 lie just outside the range 0 to 3 and give an empty key but a readable display
// text.
INSTANTIATE_TEST_SUITE_P(Values, StableLinkStateQtTexts,
                         ::testing::Values(StateText{0, "OFFLINE", "Offline"},
                                           StateText{1, "DISCONNECTED", "Disconnected"},
                                           StateText{2, "CONNECTING", "Connecting"},
                                           StateText{3, "CONNECTED", "Connected"},
                                           StateText{4, "", "Invalid value"},
                                           StateText{-1, "", "Invalid value"}));

class StableLinkStateQtParse : public ::testing::TestWithParam<const char*>
{
};

TEST_P(StableLinkStateQtParse, OtherTextThrows)
{
    StableLinkStateQt texts(nullptr);
    EXPECT_THROW(texts.fromQString(QString::fromLatin1(GetParam())), exception::StringParseFailed<QString>);
}

// Parsing wants the exact key: other case, surrounding spaces, the number, a scope prefix or an
// extra letter each throw. "Connected" is a display text and is refused too.
INSTANTIATE_TEST_SUITE_P(Texts, StableLinkStateQtParse,
                         ::testing::Values("Connected", "connected", "", " CONNECTED", "CONNECTED ", "3",
                                           "Value::CONNECTED", "CONNECTEDX"));

TEST(StableLinkStateQt, IsAScopedMetaEnumWithInvokablesInOrder)
{
    const QMetaEnum metaEnum = QMetaEnum::fromType<Value>();
    EXPECT_STREQ(metaEnum.name(), "Value");
    EXPECT_TRUE(metaEnum.isScoped());
    // A fifth enum value fails here first, a reminder to extend the table of texts and the number
    // checks as well.
    EXPECT_EQ(metaEnum.keyCount(), 4);

    const QMetaObject& meta = StableLinkStateQt::staticMetaObject;
    ASSERT_EQ(meta.methodCount() - meta.methodOffset(), 3);
    // Looked up by position after the inherited methods, so reordering the declarations fails the
    // test even when the names stay the same.
    EXPECT_EQ(meta.method(meta.methodOffset() + 0).name(), "fromQString");
    EXPECT_EQ(meta.method(meta.methodOffset() + 1).name(), "toQString");
    EXPECT_EQ(meta.method(meta.methodOffset() + 2).name(), "toDisplayString");
    EXPECT_STREQ(meta.className(), "zef::net::StableLinkStateQt");
}

} // namespace
} // namespace zef::net
