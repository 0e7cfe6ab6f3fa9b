/*
 * Checks how general device settings are read from and written to JSON, how they compare, and when
 * DeviceSettings announces a change. Reading is driven by a table in which each row gives a JSON
 * text and either a check of the result or the expected failure with its key. The round trip then
 * feeds the writer's output to the reader, so both must agree on the format. The last test counts
 * signals, which must follow from values that differ and not from every call.
 */
#include "core/devices/DeviceGeneralSettingsVsJson.h"
#include "core/devices/DeviceSettings.h"

#include "testsupport/JsonCases.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace device_settings_test {

using jsoncases::Failure;
using jsoncases::ReadCase;
using qelcore::CameraSettings;
using qelcore::DeviceGeneralSettings;
using qelcore::DeviceSettings;
using qelcore::DeviceState;

using GeneralCase = ReadCase<DeviceGeneralSettings>;

// Builds the check for a row that reads successfully. The returned function keeps only the pointer
// to the id, so pass string literals, which live as long as the program.
std::function<void(const DeviceGeneralSettings&)> is(DeviceState::Value state, const char* id)
{
    return [state, id](const DeviceGeneralSettings& settings) {
        EXPECT_EQ(settings.state, state);
        EXPECT_EQ(settings.id, QString::fromLatin1(id));
    };
}

class DeviceGeneralSettingsJson : public ::testing::TestWithParam<GeneralCase>
{
};

TEST_P(DeviceGeneralSettingsJson, ReadsOrFailsWithKeyPath)
{
    jsoncases::runReadCase(GetParam());
}

// State may be a number or a text. Numbers lose their fraction, so 1.7 becomes 1 and reads as ON,
// while 7 and -1 match no state. A bool is refused rather than taken as 0 or 1, and texts must
// match in case, so "on" fails. The key is null where the value as a whole has the wrong type,
// since there is no member to blame.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceGeneralSettingsJson,
    ::testing::Values(GeneralCase{"NumberOff", R"({"state": 2, "id": "x"})", Failure::None, nullptr, is(DeviceState::OFF, "x")},
                      GeneralCase{"TextOff", R"({"state": "OFF", "id": "x"})", Failure::None, nullptr, is(DeviceState::OFF, "x")},
                      GeneralCase{"NumberTruncated", R"({"state": 1.7, "id": ""})", Failure::None, nullptr, is(DeviceState::ON, "")},
                      GeneralCase{"Undefined", R"({"state": "UNDEFINED", "id": "a"})", Failure::None, nullptr,
                                  is(DeviceState::UNDEFINED, "a")},
                      GeneralCase{"Bool", R"({"state": true, "id": "x"})", Failure::UnexpectedType, "state", nullptr},
                      GeneralCase{"NumberWithoutKey", R"({"state": 7, "id": "x"})", Failure::UnexpectedValue, "state", nullptr},
                      GeneralCase{"NegativeNumber", R"({"state": -1, "id": "x"})", Failure::UnexpectedValue, "state", nullptr},
                      GeneralCase{"UnknownText", R"({"state": "on", "id": "x"})", Failure::StringParseFailed, "state", nullptr},
                      GeneralCase{"StateMissing", R"({"id": "x"})", Failure::MissingNode, "state", nullptr},
                      GeneralCase{"IdMissing", R"({"state": "ON"})", Failure::MissingNode, "id", nullptr},
                      GeneralCase{"IdNumber", R"({"state": "ON", "id": 5})", Failure::UnexpectedType, "id", nullptr},
                      GeneralCase{"NotAnObject", R"([1])", Failure::UnexpectedType, nullptr, nullptr}),
    jsoncases::caseName<DeviceGeneralSettings>);

class DeviceGeneralSettingsRoundTrip : public ::testing::TestWithParam<DeviceGeneralSettings>
{
};

// Also pins the written form: the state goes out as text, even though the reader would accept a
// number.
TEST_P(DeviceGeneralSettingsRoundTrip, WrittenValueReadsBackEqual)
{
    const QJsonValue written = ToJsonConverter<DeviceGeneralSettings>::convert(GetParam());
    EXPECT_EQ(written.toObject().value(QStringLiteral("state")).toString(), DeviceState::toQString(GetParam().state));
    EXPECT_EQ(FromJsonConverter<DeviceGeneralSettings>::get(written), GetParam());
}

// The first value has a null QString, which may come back as an empty one. Qt treats the two as
// equal, so the comparison holds.
INSTANTIATE_TEST_SUITE_P(States, DeviceGeneralSettingsRoundTrip,
                         ::testing::Values(DeviceGeneralSettings{DeviceState::UNDEFINED, QString()},
                                           DeviceGeneralSettings{DeviceState::ON, QStringLiteral("id-1")},
                                           DeviceGeneralSettings{DeviceState::OFF, QStringLiteral("x y")}));

struct EqualityCase
{
    DeviceGeneralSettings left;
    DeviceGeneralSettings right;
    bool equal;
};

class DeviceGeneralSettingsEquality : public ::testing::TestWithParam<EqualityCase>
{
};

// Checks both operators for each pair, so that they cannot drift apart when a field is added to
// only one of them.
TEST_P(DeviceGeneralSettingsEquality, ComparesStateAndId)
{
    const auto& c = GetParam();
    EXPECT_EQ(c.left == c.right, c.equal);
    EXPECT_EQ(c.left != c.right, !c.equal);
}

// The unequal pairs differ in a single field each, so leaving either field out of the comparison
// makes one of them fail.
INSTANTIATE_TEST_SUITE_P(
    Pairs, DeviceGeneralSettingsEquality,
    ::testing::Values(EqualityCase{{DeviceState::ON, QStringLiteral("a")}, {DeviceState::ON, QStringLiteral("a")}, true},
                      EqualityCase{{DeviceState::ON, QStringLiteral("a")}, {DeviceState::OFF, QStringLiteral("a")}, false},
                      EqualityCase{{DeviceState::ON, QStringLiteral("a")}, {DeviceState::ON, QStringLiteral("b")}, false}));

TEST(DeviceSettings, AnnouncesOnlyRealChanges)
{
    CameraSettings camera;
    DeviceSettings settings(camera, {DeviceState::ON, QString()}, nullptr);
    std::vector<DeviceGeneralSettings> generals;
    std::vector<CameraSettings> cameras;
    QObject::connect(&settings, &DeviceSettings::generalSettingsChanged,
                     [&generals](const DeviceGeneralSettings& value) { generals.push_back(value); });
    QObject::connect(&settings, &DeviceSettings::cameraChanged,
                     [&cameras](const CameraSettings& value) { cameras.push_back(value); });

    // These are the values given to the constructor, so neither call may emit, even though nothing
    // has been set since.
    settings.setGeneral({DeviceState::ON, QString()});
    settings.setCamera(camera);
    EXPECT_TRUE(generals.empty());
    EXPECT_TRUE(cameras.empty());

    // Only the id differs here; the state stays ON. A change in one field is enough for a signal.
    settings.setGeneral({DeviceState::ON, QStringLiteral("new")});
    ASSERT_EQ(generals.size(), 1U);
    EXPECT_EQ(generals[0], (DeviceGeneralSettings{DeviceState::ON, QStringLiteral("new")}));
    // The getter must return the same value that the signal carried.
    EXPECT_EQ(settings.general(), generals[0]);

    CameraSettings other = camera;
    other.model = QStringLiteral("PTZ-2");
    settings.setCamera(other);
    ASSERT_EQ(cameras.size(), 1U);
    EXPECT_EQ(cameras[0], other);
    EXPECT_EQ(settings.camera(), other);
    // The second call with the same camera must be compared with the value just stored, not with
    // the one from construction, so the count stays at 1.
    settings.setCamera(other);
    EXPECT_EQ(cameras.size(), 1U);
}

} // namespace device_settings_test
