/*
 * Checks the JSON form of a telemetry record in both directions. JSON text goes through parse and
 * read into a record, while written records are inspected key by key and, for the full record,
 * sent through compact text and read again. The table of failures at the end feeds in one bad text
 * per case and checks the kind of exception. It also checks the key path attached to the
 * exception, since that path tells a caller which member was at fault.
 */
#include "TelemetryBuilders.h"

#include "core/radar/telemetry/ProtoFormatsVsJson.h"
#include "core/radar/telemetry/RadarTelemetryDataVsJson.h"
#include "json/JsonConverter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace telemetrytest;
using qelcore::RadarTelemetryData;

namespace {

// The text is wrapped in an array, because a JSON document in Qt needs an array or object at the
// top, and the first element is taken out again. Malformed text gives an undefined value, not an
// error.
QJsonValue parse(const QByteArray& text)
{
    return QJsonDocument::fromJson("[" + text + "]").array().at(0);
}

// The size counts raw bytes, not characters: 20 bytes become 28 characters including the padding.
QString base64Of(int size, char fill = 1)
{
    return QString::fromLatin1(QByteArray(size, fill).toBase64());
}

RadarTelemetryData read(const QJsonValue& value)
{
    return FromJsonConverter<RadarTelemetryData>::get(value);
}

TEST(RadarTelemetryJson, EmptyObjectAndNullsGiveEmptyMembers)
{
    // An absent key and an explicit null must read alike, so both texts go through the same
    // checks.
    for (const QByteArray& text :
         {QByteArray("{}"), QByteArray(R"({"mode":null,"temperature":null,"hardware_status":null,"antenna_status_list":null})")}) {
        const auto data = read(parse(text));
        EXPECT_TRUE(data == RadarTelemetryData{}) << text.constData();
        // With no member to judge, each condition is empty as well, not NORMAL.
        EXPECT_FALSE(data.temperatureCondition());
        EXPECT_FALSE(data.hardwareCondition());
        EXPECT_FALSE(data.clutterCondition());
        EXPECT_FALSE(data.condition());
    }
}

TEST(RadarTelemetryJson, WritesAllThirteenKeysWithNullForMissing)
{
    RadarTelemetryData data;
    // Two members are set and eleven stay empty, so both values and nulls appear in the output.
    data.mode = RadarMode::SCAN;
    data.cpuLoad = 42;
    const QJsonObject object = ToJsonConverter<RadarTelemetryData>::convert(data).toObject();
    const QStringList keys{"mode",        "frequency",          "sensitivity",     "extrapol_time", "threshold_control",
                           "amplitude_threshold", "velocity_threshold", "cpu_load", "temperature",   "hardware_status",
                           "device_status",       "clutter_levels",     "antenna_status_list"};
    // The right size together with each key being present also rules out extra keys.
    EXPECT_EQ(object.size(), keys.size());
    for (const auto& key : keys)
        EXPECT_TRUE(object.contains(key)) << key.toStdString();
    EXPECT_EQ(object.value("mode").toString(), QStringLiteral("SCAN"));
    EXPECT_EQ(object.value("cpu_load").toDouble(), 42.0);
    // An absent key would give an undefined value, for which isNull is false, so this also shows
    // that the key was written.
    EXPECT_TRUE(object.value("temperature").isNull());
    EXPECT_TRUE(object.value("clutter_levels").isNull());
    EXPECT_TRUE(object.value("antenna_status_list").isNull());
}

TEST(RadarTelemetryJson, FullRecordTravelsThereAndBack)
{
    auto data = healthyRecord();
    data.mode = RadarMode::FAILURE;
    data.frequency = Frequency::FREQ_5658;
    data.sensitivity = Sensitivity::MANUAL;
    data.extrapolTime = 7;
    data.thresholdControl = ThresholdControl::AUTO;
    data.amplitudeThreshold = 100;
    // Larger than 2147483647, so a detour through a signed 32-bit integer would spoil it.
    data.velocityThreshold = 4000000000u;
    data.cpuLoad = 55;
    data.temperature = -12.5;
    // Changing the last byte of each status record makes a shortened or shifted copy show up.
    data.hardwareStatus->bytes[19] = 0xFE;
    data.deviceStatus->bytes[23] = 0x80;
    // Four different bytes make the byte order visible: the lowest, 04, must come out first.
    data.clutterLevels->level(0, 0) = 0x01020304;
    // The last state of all, with all bits set. It must end the encoded data as ffffffff and come
    // back negative.
    data.clutterLevels->state(5, 3) = -1;
    (*data.antennaStatusList)[2] = qelcore::UnitCondition::INTENSIVE_INTERFERENCE;

    const QJsonObject object = ToJsonConverter<RadarTelemetryData>::convert(data).toObject();
    EXPECT_EQ(object.value("frequency").toString(), QStringLiteral("FREQ_5658"));
    EXPECT_EQ(object.value("mode").toString(), QStringLiteral("FAILURE"));
    EXPECT_EQ(object.value("antenna_status_list").toArray().at(2).toString(), QStringLiteral("INTENSIVE_INTERFERENCE"));

    // Raw bytes in Base64 with padding; clutter words little-endian, levels then states.
    const auto hw = QByteArray::fromBase64(object.value("hardware_status").toString().toLatin1());
    // Stops the test on a wrong size, because byte 19 is read below.
    ASSERT_EQ(hw.size(), 20);
    // 20 bytes are six groups of three and two left over, so the text ends with one padding sign.
    EXPECT_TRUE(object.value("hardware_status").toString().endsWith('='));
    EXPECT_EQ(static_cast<std::uint8_t>(hw[19]), 0xFE);
    const auto clutter = QByteArray::fromBase64(object.value("clutter_levels").toString().toLatin1());
    // 24 levels and 24 states of four bytes each make 192 bytes.
    ASSERT_EQ(clutter.size(), 192);
    EXPECT_EQ(clutter.left(4), QByteArray::fromHex("04030201"));
    EXPECT_EQ(clutter.right(4), QByteArray::fromHex("ffffffff"));

    // Through text, as it travels.
    const auto back = read(parse(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    EXPECT_EQ(back.mode, data.mode);
    EXPECT_EQ(back.frequency, data.frequency);
    EXPECT_EQ(back.sensitivity, data.sensitivity);
    EXPECT_EQ(back.extrapolTime, data.extrapolTime);
    EXPECT_EQ(back.thresholdControl, data.thresholdControl);
    EXPECT_EQ(back.amplitudeThreshold, data.amplitudeThreshold);
    EXPECT_EQ(back.velocityThreshold, data.velocityThreshold);
    EXPECT_EQ(back.cpuLoad, data.cpuLoad);
    EXPECT_EQ(back.temperature, data.temperature);
    // The lines below dereference these members, so the test must stop here if one is missing.
    ASSERT_TRUE(back.hardwareStatus && back.deviceStatus && back.clutterLevels && back.antennaStatusList);
    EXPECT_EQ(back.hardwareStatus->bytes, data.hardwareStatus->bytes);
    EXPECT_EQ(back.deviceStatus->bytes, data.deviceStatus->bytes);
    EXPECT_EQ(back.clutterLevels->levels, data.clutterLevels->levels);
    EXPECT_EQ(back.clutterLevels->states, data.clutterLevels->states);
    EXPECT_EQ(*back.antennaStatusList, *data.antennaStatusList);
    // Clutter levels never compare equal, so neither do the records.
    EXPECT_TRUE(back != data);
}

TEST(RadarTelemetryJson, EnumerationsReadFromNumbersOrKeys)
{
    // Numbers and key texts may be mixed, even within one antenna list.
    const auto data = read(parse(
        R"({"mode":255,"frequency":"FREQ_5910","sensitivity":2,"antenna_status_list":[0,1,2,3,4,"FAILURE"]})"));
    EXPECT_EQ(data.mode, RadarMode::FAILURE);
    EXPECT_EQ(data.frequency, Frequency::FREQ_5910);
    EXPECT_EQ(data.sensitivity, Sensitivity::LEVEL_2);
    ASSERT_TRUE(data.antennaStatusList);
    EXPECT_EQ((*data.antennaStatusList)[5], qelcore::UnitCondition::FAILURE);
    // This comes from the mode. The antenna's FAILURE plays no part, as there is no hardware
    // status to judge and a hardware failure is not passed on anyway.
    EXPECT_EQ(data.condition(), qelcore::UnitCondition::FAILURE);
}

TEST(RadarTelemetryJson, ValueWithoutKeyIsWrittenAsEmptyText)
{
    RadarTelemetryData data;
    // The cast makes a value that has no key. It is written as an empty text, which keeps it apart
    // from a missing member, written as null.
    data.frequency = static_cast<Frequency::Value>(99);
    const QJsonObject object = ToJsonConverter<RadarTelemetryData>::convert(data).toObject();
    EXPECT_TRUE(object.value("frequency").isString());
    EXPECT_TRUE(object.value("frequency").toString().isEmpty());
}

TEST(ProtoFormatsJson, Base64SkipsCharactersOutsideTheAlphabet)
{
    QString text = base64Of(24, 7);
    // Neither character belongs to Base64. Both are skipped, so the text still decodes to 24 bytes
    // and passes the length check.
    text.insert(4, QStringLiteral("\n*"));
    const auto device = FromJsonConverter<ProtoFormats::SignalParams::DeviceStatus>::get(text);
    EXPECT_EQ(device.bytes[23], 7);
}

// ---- failures ----

enum class Failure
{
    UnexpectedType,
    // An InvalidJson that is none of the more specific kinds tested for below and has no error
    // text attached.
    InvalidJsonOnly,
    ParseFailed
};

struct FailureCase
{
    const char* name;
    QByteArray json;
    Failure failure;
    // May be null only for UnexpectedType; the other two handlers compare it as a string, where a
    // null pointer would be undefined.
    const char* keyPath; // nullptr: no key path
    const char* errorText; // nullptr: not checked
};

class RadarTelemetryJsonFailure : public ::testing::TestWithParam<FailureCase>
{
};

TEST_P(RadarTelemetryJsonFailure, FailsWithTheMemberKey)
{
    const auto& c = GetParam();
    const QJsonValue value = parse(c.json);
    // Handlers are tried from top to bottom, so an exception that fits both UnexpectedType and
    // InvalidJson is taken by the first. Any other type leaves the test body and fails the case.
    try {
        read(value);
        // Reached only if the bad input was read without an exception.
        FAIL() << "read " << c.json.constData();
    } catch (const exception::json::UnexpectedType& e) {
        EXPECT_EQ(c.failure, Failure::UnexpectedType) << e.what();
        if (c.errorText) {
            const auto* text = boost::get_error_info<exception::json::JsonError>(e);
            ASSERT_NE(text, nullptr);
            EXPECT_EQ(*text, QString::fromLatin1(c.errorText));
        }
        // The lookup gives null when no key was attached. Both a missing key and a null keyPath
        // become an empty text here, so a case without a key also fails if one turns up.
        const auto* key = boost::get_error_info<exception::json::JsonKey>(e);
        EXPECT_EQ(key ? key->toStdString() : std::string(), c.keyPath ? std::string(c.keyPath) : std::string());
    } catch (const exception::json::InvalidJson& e) {
        EXPECT_EQ(c.failure, Failure::InvalidJsonOnly) << e.what();
        // Casting a pointer gives null when the type does not fit, whereas casting a reference
        // would throw.
        EXPECT_EQ(dynamic_cast<const exception::json::MissingNode*>(&e), nullptr);
        EXPECT_EQ(dynamic_cast<const exception::json::UnexpectedValue*>(&e), nullptr);
        EXPECT_EQ(boost::get_error_info<exception::json::JsonError>(e), nullptr);
        const auto* key = boost::get_error_info<exception::json::JsonKey>(e);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->toStdString(), c.keyPath);
    } catch (const exception::StringParseFailed<QString>& e) {
        EXPECT_EQ(c.failure, Failure::ParseFailed) << e.what();
        const auto* key = boost::get_error_info<exception::json::JsonKey>(e);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(key->toStdString(), c.keyPath);
    }
}

// Builds an object with one text member. Nothing is escaped, which is fine for Base64 and for
// plain keys like those used below.
QByteArray member(const char* key, const QString& base64)
{
    return QByteArray("{\"") + key + "\":\"" + base64.toLatin1() + "\"}";
}

// The length cases miss the 20 bytes of a hardware status by one on either side, and the 192 of
// the clutter levels by one. The texts "on" and "Critical" have an accepted JSON type but are not
// keys, so they fail in parsing and not as a wrong type. For a bad array element the path holds
// the member and the index, as in "antenna_status_list > 5"; a wrong array length names the member
// only.
INSTANTIATE_TEST_SUITE_P(
    Cases, RadarTelemetryJsonFailure,
    ::testing::Values(
        FailureCase{"NotAnObject", "[1]", Failure::UnexpectedType, nullptr, nullptr},
        FailureCase{"ModeBool", R"({"mode":true})", Failure::UnexpectedType, "mode", nullptr},
        FailureCase{"ModeUnknownKey", R"({"mode":"on"})", Failure::ParseFailed, "mode", nullptr},
        FailureCase{"ThresholdControlObject", R"({"threshold_control":{}})", Failure::UnexpectedType, "threshold_control",
                    nullptr},
        FailureCase{"ExtrapolationText", R"({"extrapol_time":"5"})", Failure::UnexpectedType, "extrapol_time", nullptr},
        FailureCase{"TemperatureText", R"({"temperature":"hot"})", Failure::UnexpectedType, "temperature", nullptr},
        FailureCase{"HardwareStatusNumber", R"({"hardware_status":5})", Failure::UnexpectedType, "hardware_status",
                    nullptr},
        FailureCase{"HardwareStatus19Bytes", member("hardware_status", base64Of(19)), Failure::InvalidJsonOnly,
                    "hardware_status", nullptr},
        FailureCase{"HardwareStatus21Bytes", member("hardware_status", base64Of(21)), Failure::InvalidJsonOnly,
                    "hardware_status", nullptr},
        FailureCase{"DeviceStatus20Bytes", member("device_status", base64Of(20)), Failure::InvalidJsonOnly,
                    "device_status", nullptr},
        FailureCase{"Clutter191Bytes", member("clutter_levels", base64Of(191)), Failure::InvalidJsonOnly,
                    "clutter_levels", nullptr},
        FailureCase{"AntennasFive", R"({"antenna_status_list":[0,0,0,0,0]})", Failure::UnexpectedType,
                    "antenna_status_list", "Array size mismatch, expected=6, actual=5"},
        FailureCase{"AntennasNotArray", R"({"antenna_status_list":"NORMAL"})", Failure::UnexpectedType,
                    "antenna_status_list", nullptr},
        FailureCase{"AntennaDisplayText", R"({"antenna_status_list":[0,0,0,0,0,"Critical"]})", Failure::ParseFailed,
                    "antenna_status_list > 5", nullptr}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

} // namespace
