/*
 * Tests the camera records and enums together with their JSON forms. One parameterised suite
 * writes each record, compares it with literal JSON, reads that back and exercises both comparison
 * operators; another feeds faulty JSON to the readers and looks at the key path attached to the
 * error. Both suites hide the record type behind a std::function, so that cases of different types
 * share one parameter type.
 */
#include "camera.control/CameraControl.h"
#include "camera.control/CameraControlVsJson.h"

#include "json/JsonConverter.h"
#include "qttypes/Exceptions.h"

#include <QJsonDocument>
#include <QMetaEnum>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace camera_control_test {

using namespace cameracontrol;

// QJsonDocument takes an array or object at the top level, so the text is wrapped in brackets and
// the first element taken out; that lets a case pass a bare "null".
QJsonValue parse(const std::string& json)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString("[" + json + "]")).array().at(0);
}

TEST(CameraControl, ValuesStartAtZero)
{
    // CameraParams has its own constructor and so cannot be brace-filled like the others; its
    // members are checked one at a time.
    const CameraParams params;
    EXPECT_EQ(params.brightness, 0);
    EXPECT_EQ(params.contrast, 0);
    EXPECT_EQ(params.exposure, 0);
    // The extra parentheses keep the macro from splitting its argument at the commas inside the
    // braces.
    EXPECT_FALSE(RadarFilters{} != (RadarFilters{0, 0, false}));
    EXPECT_FALSE(GroundFilters{} != (GroundFilters{0, 0, false}));
    EXPECT_FALSE(TypesConfig{} != (TypesConfig{false, false, false}));
    EXPECT_FALSE(TestData{} != (TestData{0, 0, 0}));
}

TEST(CameraControl, MetaEnumsNameTheirKeys)
{
    const QMetaObject& meta = CameraControl::staticMetaObject;
    const int modes = meta.indexOfEnumerator("ControlMode");
    // indexOfEnumerator gives -1 for an unknown name, so the test stops here rather than query an
    // invalid enumerator.
    ASSERT_GE(modes, 0);
    EXPECT_STREQ(meta.enumerator(modes).valueToKey(CameraControl::MANUAL), "MANUAL");
    EXPECT_STREQ(meta.enumerator(modes).valueToKey(CameraControl::AUTO), "AUTO");
    EXPECT_STREQ(meta.enumerator(modes).valueToKey(CameraControl::TRACKING), "TRACKING");
    // 7 is the value of no mode, so there is no key text for it.
    EXPECT_EQ(meta.enumerator(modes).valueToKey(7), nullptr);
    const int types = meta.indexOfEnumerator("Type");
    ASSERT_GE(types, 0);
    EXPECT_STREQ(meta.enumerator(types).valueToKey(CameraControl::THERMAL), "THERMAL");
    // Enums are read by key text and by exact case: "AUTO" is accepted, "auto" throws.
    EXPECT_EQ(FromJsonConverter<CameraControl::ControlMode>::get(QJsonValue("AUTO")), CameraControl::AUTO);
    EXPECT_THROW(FromJsonConverter<CameraControl::ControlMode>::get(QJsonValue("auto")), exception::General);
}

// Each value's JSON read back equals it, and one member changed makes it differ.
struct RoundCase
{
    const char* name;
    std::function<void()> check;
};

std::ostream& operator<<(std::ostream& os, const RoundCase& c)
{
    return os << c.name;
}

// `changed` should differ from `value` in one member, so that a member left out of operator==
// shows up as a false match.
template <class T>
void roundTrip(const T& value, const T& changed, const std::string& json)
{
    const QJsonValue written = ToJsonConverter<T>::convert(value);
    EXPECT_EQ(written, parse(json)) << QJsonDocument(written.toObject()).toJson().toStdString();
    // Read from the literal text, not from `written`, so the reader is tested on its own even when
    // the writer's check above has failed.
    const T read = FromJsonConverter<T>::get(parse(json));
    EXPECT_FALSE(read != value);
    EXPECT_TRUE(read == value);
    EXPECT_TRUE(changed != value);
    EXPECT_FALSE(changed == value);
    // Guards the case itself: with an all-default value, a reader that set nothing would pass
    // unnoticed.
    EXPECT_TRUE(value != T{});
}

class CameraControlJson : public ::testing::TestWithParam<RoundCase>
{
};

TEST_P(CameraControlJson, WritesEveryKeyReadsItBackAndComparesMembers)
{
    GetParam().check();
}

CameraParams params(double brightness, double contrast, int exposure)
{
    CameraParams p;
    p.brightness = brightness;
    p.contrast = contrast;
    p.exposure = exposure;
    return p;
}

// Each case changes a single member, such as exposure from 3 to 4 or maxHeight from 40 to 41. The
// names become test names, so they must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Values, CameraControlJson,
    ::testing::Values(
        RoundCase{"CameraParams",
                  [] { roundTrip(params(0.5, 1.5, 3), params(0.5, 1.5, 4), R"({"brightness":0.5,"contrast":1.5,"exposure":3})"); }},
        RoundCase{"CameraParamsBrightness",
                  [] { roundTrip(params(0.5, 1.5, 3), params(0.25, 1.5, 3), R"({"brightness":0.5,"contrast":1.5,"exposure":3})"); }},
        RoundCase{"RadarFilters",
                  [] {
                      roundTrip(RadarFilters{1.5, 800, true}, RadarFilters{1.5, 800, false},
                                R"({"min_speed":1.5,"max_distance":800,"enabled":true})");
                  }},
        RoundCase{"RadarFiltersSpeed",
                  [] {
                      roundTrip(RadarFilters{1.5, 800, true}, RadarFilters{2, 800, true},
                                R"({"min_speed":1.5,"max_distance":800,"enabled":true})");
                  }},
        RoundCase{"GroundFilters",
                  [] {
                      roundTrip(GroundFilters{-2, 40, true}, GroundFilters{-2, 41, true},
                                R"({"min_height":-2,"max_height":40,"enabled":true})");
                  }},
        RoundCase{"TypesConfig",
                  [] {
                      roundTrip(TypesConfig{true, false, true}, TypesConfig{true, true, true},
                                R"({"humans":true,"cars":false,"drones":true})");
                  }},
        RoundCase{"TestData",
                  [] {
                      roundTrip(TestData{120.5, -3, 17}, TestData{120.5, -3, 18},
                                R"({"azimuth":120.5,"elevation":-3,"target_id":17})");
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// Malformed forms fail with the key path of the member at fault.
struct BadCase
{
    const char* name;
    std::function<void(const QJsonValue&)> read;
    std::string json;
    // Empty when the error must carry no key path, as for a value that is not an object.
    std::optional<std::string> keyPath;
};

std::ostream& operator<<(std::ostream& os, const BadCase& c)
{
    return os << c.name;
}

class CameraControlBadJson : public ::testing::TestWithParam<BadCase>
{
};

TEST_P(CameraControlBadJson, FailsWithTheKeyPath)
{
    const auto& c = GetParam();
    try {
        c.read(parse(c.json));
        // FAIL records the failure and returns from the test, so a reader that accepts bad JSON
        // does not reach the checks in the handler.
        FAIL() << "no error for " << c.json;
    } catch (const exception::General& error) {
        // Null when the error has no key path attached; otherwise it points into the exception, so
        // it is used only within this handler.
        const QString* path = boost::get_error_info<exception::json::JsonKey>(error);
        if (c.keyPath) {
            // ASSERT rather than EXPECT, since the next line dereferences the path.
            ASSERT_NE(path, nullptr) << error.what();
            EXPECT_EQ(path->toStdString(), *c.keyPath);
        } else {
            EXPECT_EQ(path, nullptr) << error.what();
        }
    }
}

// Drops the value read, as only the error matters, and gives the readers of all record types one
// signature.
template <class T>
std::function<void(const QJsonValue&)> reader()
{
    return [](const QJsonValue& value) { FromJsonConverter<T>::get(value); };
}

// A missing key and a wrong type are both reported by the member's key: without contrast the path
// is "contrast", with the text "3" as exposure it is "exposure".
INSTANTIATE_TEST_SUITE_P(
    Forms, CameraControlBadJson,
    ::testing::Values(
        BadCase{"ParamsNotObject", reader<CameraParams>(), "[1]", std::nullopt},
        BadCase{"ParamsExposureText", reader<CameraParams>(), R"({"brightness":1,"contrast":1,"exposure":"3"})", "exposure"},
        BadCase{"ParamsMissingContrast", reader<CameraParams>(), R"({"brightness":1,"exposure":3})", "contrast"},
        BadCase{"RadarFiltersEnabledText", reader<RadarFilters>(), R"({"min_speed":1,"max_distance":1,"enabled":"yes"})", "enabled"},
        BadCase{"GroundFiltersMissing", reader<GroundFilters>(), R"({"min_height":1,"enabled":true})", "max_height"},
        BadCase{"TypesConfigNull", reader<TypesConfig>(), "null", std::nullopt},
        BadCase{"TestDataTarget", reader<TestData>(), R"({"azimuth":1,"elevation":1,"target_id":[]})", "target_id"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace camera_control_test
