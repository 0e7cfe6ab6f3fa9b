/*
 * Checks the texts of the player state enum: the key used for storing and parsing, the display
 * text, and the JSON object built from a value. A table drives the text checks, one row per value,
 * including a number that is no state. The other tests compare the Qt enum with the plain
 * PlayerState and look at the key inside the JSON object.
 */
#include "core/archive/PlayerState.h"

#include "json/JsonObject.h"
#include "qttypes/Exceptions.h"

#include <gtest/gtest.h>

using qel::archive::core::PlayerStateQt;

namespace {

struct PlayerStateCase
{
    // Kept as a plain int so that a row can hold a number outside the enum, such as 5.
    int value;
    const char* key; // nullptr: no key
    const char* display;
};

class PlayerStateTexts : public ::testing::TestWithParam<PlayerStateCase>
{
};

TEST_P(PlayerStateTexts, KeyDisplayAndParse)
{
    const auto& c = GetParam();
    const auto value = static_cast<PlayerStateQt::Value>(c.value);
    EXPECT_EQ(PlayerStateQt::toDisplayString(value), QString::fromLatin1(c.display));
    // A value outside the enum still has a display text but its key is empty, so there is nothing
    // to parse back.
    if (!c.key) {
        EXPECT_TRUE(PlayerStateQt::toQString(value).isEmpty());
        return;
    }
    EXPECT_EQ(PlayerStateQt::toQString(value), QString::fromLatin1(c.key));
    EXPECT_EQ(PlayerStateQt::fromQString(QString::fromLatin1(c.key)), value);
    // The display text is not a key.
    EXPECT_THROW(PlayerStateQt::fromQString(QString::fromLatin1(c.display)), exception::StringParseFailed<QString>);
}

INSTANTIATE_TEST_SUITE_P(Values, PlayerStateTexts,
                         ::testing::Values(PlayerStateCase{0, "STOPPED", "Stopped"}, PlayerStateCase{1, "PAUSED", "Paused"},
                                           PlayerStateCase{2, "PLAYING", "Playing"},
                                           PlayerStateCase{5, nullptr, "Invalid value"}));

TEST(PlayerState, ValuesMatchThePlayerStates)
{
    using qel::archive::core::PlayerState;
    // The two enums are separate types, so a cast between them is right only while the numbers
    // agree.
    EXPECT_EQ(static_cast<int>(PlayerStateQt::Value::STOPPED), static_cast<int>(PlayerState::STOPPED));
    EXPECT_EQ(static_cast<int>(PlayerStateQt::Value::PAUSED), static_cast<int>(PlayerState::PAUSED));
    EXPECT_EQ(static_cast<int>(PlayerStateQt::Value::PLAYING), static_cast<int>(PlayerState::PLAYING));
}

TEST(PlayerState, DataObjectCarriesTheKeyText)
{
    const QJsonObject object = json::toDataObject(PlayerStateQt::Value::PLAYING);
    EXPECT_EQ(object.value("data").toString(), QStringLiteral("PLAYING"));
}

} // namespace
