/*
 * Checks the JSON written for a telemetry record. A single parameterised test converts the record
 * of each case and compares the members one by one with the expected texts.
 */
#include "archivecore/telemetries/TelemetryVsJson.h"

#include <QJsonObject>

#include <gtest/gtest.h>

namespace qel::archive::telemetries {
namespace {

struct TelemetryJsonCase
{
    const char* name;
    Telemetry telemetry;
    // The expected seconds as text, written out so that the test does not repeat the converter's
    // calculation.
    const char* time;
};

class TelemetryJson : public ::testing::TestWithParam<TelemetryJsonCase>
{
};

TEST_P(TelemetryJson, WritesWholeSecondsAndTextsAsStrings)
{
    const auto& c = GetParam();
    const QJsonValue value = ToJsonConverter<Telemetry>::convert(c.telemetry);

    ASSERT_TRUE(value.isObject());
    const QJsonObject object = value.toObject();
    // Three members and no more: an added one fails here, although the checks below would pass.
    EXPECT_EQ(object.size(), 3);
    // Compared as JSON values, so a number in place of the string would fail.
    EXPECT_EQ(object.value("time"), QJsonValue(QString::fromLatin1(c.time)));
    EXPECT_EQ(object.value("tag"), QJsonValue(QString::fromStdString(c.telemetry.tag)));
    EXPECT_EQ(object.value("data"), QJsonValue(QString::fromStdString(c.telemetry.data)));
}

const QDateTime T0(QDate(2024, 3, 5), QTime(10, 0, 0, 0), Qt::UTC); // 1709632800

// The last case lies one second before the epoch and gives -1; the non-ASCII texts are UTF-8 bytes
// that must come through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Records, TelemetryJson,
    ::testing::Values(TelemetryJsonCase{"WholeSecond", {T0, "temperature", "41.5"}, "1709632800"},
                      TelemetryJsonCase{"MillisecondsDropped", {T0.addMSecs(900), "mode", "1"}, "1709632800"},
                      TelemetryJsonCase{"EmptyTexts", {T0.addSecs(1), "", ""}, "1709632801"},
                      TelemetryJsonCase{"NonAsciiText", {T0, "\xD1\x82", "\xE2\x84\x83"}, "1709632800"},
                      TelemetryJsonCase{"BeforeTheEpoch",
                                        {QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59), Qt::UTC), "x", "y"},
                                        "-1"}),
    [](const ::testing::TestParamInfo<TelemetryJsonCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace qel::archive::telemetries
