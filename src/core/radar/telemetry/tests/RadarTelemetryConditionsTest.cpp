/*
 * Checks how a telemetry record judges its own state and how records compare. The temperature
 * cases start from an empty record, while the hardware, clutter and overall cases take a fresh
 * healthyRecord, apply a mutation and look at the resulting condition. The helpers that change
 * bytes, levels and states rely on the members healthyRecord has filled in. The last group
 * compares status records and whole records, including bytes that do not count and clutter levels
 * that do not even equal themselves.
 */
#include "TelemetryBuilders.h"

#include "core/radar/telemetry/ProtoFormatsComparison.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace telemetrytest;
using qelcore::RadarTelemetryData;

namespace {

using Expected = RadarTelemetryData::UnitCondition;
using Mutation = std::function<void(RadarTelemetryData&)>;

// Conditions are compared as text, so a failed check prints words instead of numbers. An empty
// condition gets a text of its own, because dereferencing it would be undefined.
std::string text(const Expected& c)
{
    return c ? Condition::toQString(*c).toStdString() : std::string("empty");
}

// ---- temperature ----

struct TemperatureCase
{
    // Empty stands for a record without a temperature, which must give no condition at all, not
    // NORMAL.
    std::optional<double> temperature;
    Expected expected;
};

class TemperatureCondition : public ::testing::TestWithParam<TemperatureCase>
{
};

TEST_P(TemperatureCondition, FollowsTheBounds)
{
    // The other members stay empty, so the result can come from the temperature alone.
    RadarTelemetryData data;
    data.temperature = GetParam().temperature;
    EXPECT_EQ(text(data.temperatureCondition()), text(GetParam().expected));
}

// Values on and next to each bound. 50 is still NORMAL and 50.5 is not; 60 is still
// INTENSIVE_INTERFERENCE and 60.5 is CRITICAL, so an upper bound belongs to the milder side. On
// the cold side -20 is NORMAL, -30 is INTENSIVE_INTERFERENCE and -31 is CRITICAL. NaN compares
// false with every number, so it counts as beyond no bound and is expected to be NORMAL.
INSTANTIATE_TEST_SUITE_P(
    Bounds, TemperatureCondition,
    ::testing::Values(TemperatureCase{std::nullopt, std::nullopt}, TemperatureCase{20.0, Condition::NORMAL},
                      TemperatureCase{50.0, Condition::NORMAL}, TemperatureCase{50.5, Condition::INTENSIVE_INTERFERENCE},
                      TemperatureCase{60.0, Condition::INTENSIVE_INTERFERENCE}, TemperatureCase{60.5, Condition::CRITICAL},
                      TemperatureCase{-20.0, Condition::NORMAL}, TemperatureCase{-25.0, Condition::INTENSIVE_INTERFERENCE},
                      TemperatureCase{-30.0, Condition::INTENSIVE_INTERFERENCE}, TemperatureCase{-31.0, Condition::CRITICAL},
                      TemperatureCase{std::numeric_limits<double>::quiet_NaN(), Condition::NORMAL}));

// ---- hardware and clutter and overall: mutations of a healthy record ----

struct MutationCase
{
    // Becomes part of the test name, so it must be unique within its suite and hold only letters,
    // digits and underscores, as gtest requires.
    const char* name;
    // Gets a record built for this case alone, so one case cannot disturb another.
    Mutation mutate;
    Expected expected;
};

// Gives gtest the name of the case in place of its running index, so a failure can be found and
// filtered by name.
std::string caseName(const ::testing::TestParamInfo<MutationCase>& info)
{
    return info.param.name;
}

// Marks the first count units as down, which a zero state byte stands for. The record must have a
// hardware status, and count must not run past the end of its bytes.
void zeroUnits(RadarTelemetryData& d, int count)
{
    for (int i = 0; i < count; ++i)
        d.hardwareStatus->bytes[ProtoFormats::SignalParams::HwStatus::firstUnitStateByte + i] = 0;
}

// Chooses the sectors that clutterCondition examines: the layout decides how many, firstSector
// where they begin. Plain integers are taken so that cases can also store values that are no real
// layout, such as 200. Each is cut to one byte.
void layout(RadarTelemetryData& d, int sectorLayout, int firstSector)
{
    d.hardwareStatus->bytes[ProtoFormats::SignalParams::HwStatus::sectorLayoutByte] = static_cast<std::uint8_t>(sectorLayout);
    d.hardwareStatus->bytes[ProtoFormats::SignalParams::HwStatus::firstSectorByte] = static_cast<std::uint8_t>(firstSector);
}

// Gives the four zones of each listed sector the same level and leaves the other sectors as they
// were.
void setLevels(RadarTelemetryData& d, std::initializer_list<int> sectors, int level)
{
    for (int s : sectors)
        for (int z = 0; z < 4; ++z)
            d.clutterLevels->level(s, z) = level;
}

// Four zones make a sector, so a count of 10 fills sectors 0 and 1 and then zones 0 and 1 of
// sector 2. The count may be 24 at most, six sectors of four zones.
void setStates(RadarTelemetryData& d, int count, int state)
{
    // Zones in examination order over all six sectors.
    for (int i = 0; i < count; ++i)
        d.clutterLevels->state(i / 4, i % 4) = state;
}

class HardwareCondition : public ::testing::TestWithParam<MutationCase>
{
};

TEST_P(HardwareCondition, JudgesStatusBytesAndAntennas)
{
    // A mutation may reset a member or change bytes inside it, so it works on a local record that
    // is rebuilt for each case.
    auto data = healthyRecord();
    GetParam().mutate(data);
    EXPECT_EQ(text(data.hardwareCondition()), text(GetParam().expected));
}

// A missing hardware status, device status or antenna list gives no condition. Otherwise a FAILURE
// antenna or a zero in hardware byte 0, 1 or 3 gives FAILURE, and a zero in device byte 3 gives
// CRITICAL. After that the number of units down decides: one is INTERFERENCE, two and four are
// INTENSIVE_INTERFERENCE, five and six are CRITICAL. An antenna that is merely CRITICAL changes
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, HardwareCondition,
    ::testing::Values(
        MutationCase{"Healthy", [](RadarTelemetryData&) {}, Condition::NORMAL},
        MutationCase{"NoHardwareStatus", [](RadarTelemetryData& d) { d.hardwareStatus.reset(); }, std::nullopt},
        MutationCase{"NoDeviceStatus", [](RadarTelemetryData& d) { d.deviceStatus.reset(); }, std::nullopt},
        MutationCase{"NoAntennas", [](RadarTelemetryData& d) { d.antennaStatusList.reset(); }, std::nullopt},
        MutationCase{"AntennaFailure", [](RadarTelemetryData& d) { (*d.antennaStatusList)[5] = Condition::FAILURE; },
                     Condition::FAILURE},
        MutationCase{"AntennaCriticalIsNotFailure",
                     [](RadarTelemetryData& d) { (*d.antennaStatusList)[0] = Condition::CRITICAL; }, Condition::NORMAL},
        MutationCase{"Byte0Zero", [](RadarTelemetryData& d) { d.hardwareStatus->bytes[0] = 0; }, Condition::FAILURE},
        MutationCase{"Byte1Zero", [](RadarTelemetryData& d) { d.hardwareStatus->bytes[1] = 0; }, Condition::FAILURE},
        MutationCase{"Byte2ZeroIsNotInterpreted", [](RadarTelemetryData& d) { d.hardwareStatus->bytes[2] = 0; },
                     Condition::NORMAL},
        MutationCase{"Byte3Zero", [](RadarTelemetryData& d) { d.hardwareStatus->bytes[3] = 0; }, Condition::FAILURE},
        MutationCase{"FailureBeforeDeviceCritical",
                     [](RadarTelemetryData& d) {
                         // Device byte 3 alone would give CRITICAL, so FAILURE here must come from
                         // hardware byte 0, which outranks it.
                         d.hardwareStatus->bytes[0] = 0;
                         d.deviceStatus->bytes[3] = 0;
                     },
                     Condition::FAILURE},
        MutationCase{"DeviceByte3Zero", [](RadarTelemetryData& d) { d.deviceStatus->bytes[3] = 0; }, Condition::CRITICAL},
        MutationCase{"DeviceCriticalBeforeUnits",
                     [](RadarTelemetryData& d) {
                         // One unit down gives only INTERFERENCE by itself, so CRITICAL here must
                         // come from the device byte.
                         d.deviceStatus->bytes[3] = 0;
                         zeroUnits(d, 1);
                     },
                     Condition::CRITICAL},
        MutationCase{"DeviceOtherByteZero", [](RadarTelemetryData& d) { d.deviceStatus->bytes[2] = 0; }, Condition::NORMAL},
        MutationCase{"SixUnitsDown", [](RadarTelemetryData& d) { zeroUnits(d, 6); }, Condition::CRITICAL},
        MutationCase{"FiveUnitsDown", [](RadarTelemetryData& d) { zeroUnits(d, 5); }, Condition::CRITICAL},
        MutationCase{"FourUnitsDown", [](RadarTelemetryData& d) { zeroUnits(d, 4); }, Condition::INTENSIVE_INTERFERENCE},
        MutationCase{"TwoUnitsDown", [](RadarTelemetryData& d) { zeroUnits(d, 2); }, Condition::INTENSIVE_INTERFERENCE},
        MutationCase{"OneUnitDown", [](RadarTelemetryData& d) { zeroUnits(d, 1); }, Condition::INTERFERENCE},
        MutationCase{"LastUnitDown",
                     [](RadarTelemetryData& d) { d.hardwareStatus->bytes[19] = 0; }, Condition::INTERFERENCE}),
    caseName);

class ClutterCondition : public ::testing::TestWithParam<MutationCase>
{
};

TEST_P(ClutterCondition, ExaminesTheCoveredSectors)
{
    // The untouched record has all levels and states at values that give NORMAL, so a different
    // result comes from the mutation.
    auto data = healthyRecord();
    GetParam().mutate(data);
    EXPECT_EQ(text(data.clutterCondition()), text(GetParam().expected));
}

// Levels and states both count, but only in the examined sectors. One level above 80 is CRITICAL.
// Levels of 51 and 79 lie in the middle band, while 50 and 80 lie outside it. If all examined
// zones are in the band the result is INTENSIVE_INTERFERENCE, if only some are it is INTERFERENCE.
// For states, ten zones at 3 are CRITICAL, one or nine are INTENSIVE_INTERFERENCE, and a single 2
// is INTERFERENCE.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClutterCondition,
    ::testing::Values(
        MutationCase{"AllZero", [](RadarTelemetryData&) {}, Condition::NORMAL},
        MutationCase{"NoClutterLevels", [](RadarTelemetryData& d) { d.clutterLevels.reset(); }, std::nullopt},
        MutationCase{"NoHardwareStatus", [](RadarTelemetryData& d) { d.hardwareStatus.reset(); }, std::nullopt},
        MutationCase{"OneZoneAbove80", [](RadarTelemetryData& d) { d.clutterLevels->level(3, 2) = 81; }, Condition::CRITICAL},
        MutationCase{"AllZonesInBand", [](RadarTelemetryData& d) { setLevels(d, {0, 1, 2, 3, 4, 5}, 60); },
                     Condition::INTENSIVE_INTERFERENCE},
        MutationCase{"AllButOneZoneInBand",
                     [](RadarTelemetryData& d) {
                         // 23 of the 24 zones remain in the band, and the one outside is enough to
                         // lower the result from INTENSIVE_INTERFERENCE to INTERFERENCE.
                         setLevels(d, {0, 1, 2, 3, 4, 5}, 60);
                         d.clutterLevels->level(5, 3) = 0;
                     },
                     Condition::INTERFERENCE},
        MutationCase{"OneZoneAt51", [](RadarTelemetryData& d) { d.clutterLevels->level(0, 0) = 51; }, Condition::INTERFERENCE},
        MutationCase{"OneZoneAt79", [](RadarTelemetryData& d) { d.clutterLevels->level(0, 0) = 79; }, Condition::INTERFERENCE},
        MutationCase{"OneZoneAt80", [](RadarTelemetryData& d) { d.clutterLevels->level(0, 0) = 80; }, Condition::NORMAL},
        MutationCase{"OneZoneAt50", [](RadarTelemetryData& d) { d.clutterLevels->level(0, 0) = 50; }, Condition::NORMAL},
        MutationCase{"NegativeLevel", [](RadarTelemetryData& d) { d.clutterLevels->level(0, 0) = -500; }, Condition::NORMAL},
        MutationCase{"HighLevelOutsideCoverage",
                     [](RadarTelemetryData& d) {
                         // With SECTORS_60 from sector 0, sector 3 is not examined, so its level
                         // of 200 has no effect although it is far above 80.
                         layout(d, DeviceType::SECTORS_60, 0);
                         d.clutterLevels->level(3, 0) = 200;
                     },
                     Condition::NORMAL},
        MutationCase{"NineSevere", [](RadarTelemetryData& d) { setStates(d, 9, 3); }, Condition::INTENSIVE_INTERFERENCE},
        MutationCase{"TenSevere", [](RadarTelemetryData& d) { setStates(d, 10, 3); }, Condition::CRITICAL},
        MutationCase{"OneSevere", [](RadarTelemetryData& d) { setStates(d, 1, 3); }, Condition::INTENSIVE_INTERFERENCE},
        MutationCase{"OneMild", [](RadarTelemetryData& d) { setStates(d, 1, 2); }, Condition::INTERFERENCE},
        MutationCase{"OtherStatesCountForNothing", [](RadarTelemetryData& d) { setStates(d, 24, 4); }, Condition::NORMAL},
        MutationCase{"WrapsExamines5",
                     [](RadarTelemetryData& d) {
                         // Sector numbers wrap after 5, so SECTORS_180 from sector 5 covers 5, 0
                         // and 1. This case and the next two put one level of 81 into each of
                         // these sectors in turn.
                         layout(d, DeviceType::SECTORS_180, 5);
                         d.clutterLevels->level(5, 3) = 81;
                     },
                     Condition::CRITICAL},
        MutationCase{"WrapsExamines0",
                     [](RadarTelemetryData& d) {
                         layout(d, DeviceType::SECTORS_180, 5);
                         d.clutterLevels->level(0, 1) = 81;
                     },
                     Condition::CRITICAL},
        MutationCase{"WrapsExamines1",
                     [](RadarTelemetryData& d) {
                         layout(d, DeviceType::SECTORS_180, 5);
                         d.clutterLevels->level(1, 0) = 81;
                     },
                     Condition::CRITICAL},
        MutationCase{"WrapSkips2To4",
                     [](RadarTelemetryData& d) {
                         // The counterpart to the three cases above: twelve zones at 200 would be
                         // CRITICAL if any of sectors 2 to 4 were examined.
                         layout(d, DeviceType::SECTORS_180, 5);
                         setLevels(d, {2, 3, 4}, 200);
                     },
                     Condition::NORMAL},
        MutationCase{"WrappedSectorsAllInBand",
                     [](RadarTelemetryData& d) {
                         // Only 12 of the 24 zones are in the band, yet the result is the one for
                         // all zones, because only examined zones are counted.
                         layout(d, DeviceType::SECTORS_180, 5);
                         setLevels(d, {5, 0, 1}, 60);
                     },
                     Condition::INTENSIVE_INTERFERENCE},
        MutationCase{"FirstSectorTakenModulo6",
                     [](RadarTelemetryData& d) {
                         // 7 modulo 6 is 1, so sector 1 is the one examined and its level of 81 is
                         // found.
                         layout(d, DeviceType::SECTORS_60, 7);
                         d.clutterLevels->level(1, 0) = 81;
                     },
                     Condition::CRITICAL},
        MutationCase{"LayoutCountExaminesNothing",
                     [](RadarTelemetryData& d) {
                         // No sector is covered, so the levels of 200 stay unseen; otherwise the
                         // result would be CRITICAL. With no zone to examine the expected result
                         // is INTENSIVE_INTERFERENCE, not NORMAL or empty.
                         layout(d, DeviceType::COUNT, 0);
                         setLevels(d, {0, 1, 2, 3, 4, 5}, 200);
                     },
                     Condition::INTENSIVE_INTERFERENCE},
        MutationCase{"LayoutByte200ExaminesNothing", [](RadarTelemetryData& d) { layout(d, 200, 0); },
                     Condition::INTENSIVE_INTERFERENCE}),
    caseName);

class OverallCondition : public ::testing::TestWithParam<MutationCase>
{
};

TEST_P(OverallCondition, CombinesTheParts)
{
    auto data = healthyRecord();
    GetParam().mutate(data);
    EXPECT_EQ(text(data.condition()), text(GetParam().expected));
}

// A mode of FAILURE decides alone, even in an otherwise empty record. A hardware FAILURE is not
// passed on: with the other parts NORMAL it leaves the result empty. The same happens when the
// clutter levels are missing, so NORMAL needs all three parts to be NORMAL, while a single
// disturbed part is enough for a worse result.
INSTANTIATE_TEST_SUITE_P(
    Cases, OverallCondition,
    ::testing::Values(
        MutationCase{"Healthy", [](RadarTelemetryData&) {}, Condition::NORMAL},
        MutationCase{"HealthyModeOn", [](RadarTelemetryData& d) { d.mode = RadarMode::ON; }, Condition::NORMAL},
        MutationCase{"Empty", [](RadarTelemetryData& d) { d = RadarTelemetryData{}; }, std::nullopt},
        MutationCase{"ModeFailureAlone",
                     [](RadarTelemetryData& d) {
                         // The record is cleared first, since clearing it afterwards would wipe
                         // the mode too.
                         d = RadarTelemetryData{};
                         d.mode = RadarMode::FAILURE;
                     },
                     Condition::FAILURE},
        MutationCase{"ModeFailureOverHealthy", [](RadarTelemetryData& d) { d.mode = RadarMode::FAILURE; }, Condition::FAILURE},
        MutationCase{"HardwareFailureLeavesEmpty", [](RadarTelemetryData& d) { d.hardwareStatus->bytes[0] = 0; },
                     std::nullopt},
        MutationCase{"HardwareFailureWithHotTemperature",
                     [](RadarTelemetryData& d) {
                         // 55 lies between 50 and 60 and gives INTENSIVE_INTERFERENCE. That result
                         // stands, although the hardware failure alone would leave the condition
                         // empty.
                         d.hardwareStatus->bytes[0] = 0;
                         d.temperature = 55.0;
                     },
                     Condition::INTENSIVE_INTERFERENCE},
        MutationCase{"NoClutterLeavesEmpty", [](RadarTelemetryData& d) { d.clutterLevels.reset(); }, std::nullopt},
        MutationCase{"CriticalTemperatureAlone",
                     [](RadarTelemetryData& d) {
                         // 70 is above 60 and therefore CRITICAL, and the missing hardware and
                         // clutter parts do not hold it back.
                         d = RadarTelemetryData{};
                         d.temperature = 70.0;
                     },
                     Condition::CRITICAL},
        MutationCase{"InterferenceAloneIsEnough",
                     [](RadarTelemetryData& d) {
                         // Without a temperature the record could not be NORMAL, but the one unit
                         // down still yields its INTERFERENCE.
                         d.temperature.reset();
                         zeroUnits(d, 1);
                     },
                     Condition::INTERFERENCE},
        MutationCase{"WorstWins",
                     [](RadarTelemetryData& d) {
                         // The temperature gives INTENSIVE_INTERFERENCE and the single unit down
                         // INTERFERENCE; the more severe one is the result.
                         d.temperature = -25.0;
                         zeroUnits(d, 1);
                     },
                     Condition::INTENSIVE_INTERFERENCE},
        MutationCase{"ClutterCriticalWins",
                     [](RadarTelemetryData& d) {
                         // Two units down give INTENSIVE_INTERFERENCE, and the level of 90 is
                         // above 80 and gives CRITICAL.
                         zeroUnits(d, 2);
                         d.clutterLevels->level(0, 0) = 90;
                     },
                     Condition::CRITICAL}),
    caseName);

// ---- comparison ----

TEST(ProtoFormatsComparison, HardwareStatusComparesFirstEightBytes)
{
    // Byte 14 lies behind the compared part, so changing it leaves the two equal. Byte 7 is the
    // last one that counts.
    auto a = healthyHardware();
    auto b = a;
    b.bytes[14] = 0;
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    // Back to an exact copy, so that byte 7 is the only difference.
    b = a;
    b.bytes[7] = 9;
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
}

TEST(ProtoFormatsComparison, DeviceStatusComparesFirstTwelveBytes)
{
    // Bytes 12 and 11 sit on either side of the limit: the first is ignored, the second makes the
    // records differ.
    auto a = healthyDevice();
    auto b = a;
    b.bytes[12] = 0;
    EXPECT_TRUE(a == b);
    b = a;
    b.bytes[11] = 0;
    EXPECT_TRUE(a != b);
}

TEST(ProtoFormatsComparison, ClutterLevelsNeverEqual)
{
    // The same object stands on both sides, so no difference in content can be the reason for the
    // result.
    const ProtoFormats::AllZonesClutterLevel clutter{};
    EXPECT_FALSE(clutter == clutter);
    EXPECT_TRUE(clutter != clutter);
}

TEST(RadarTelemetryComparison, EqualRecordsAndTheirExceptions)
{
    // Two empty optionals are equal without a look at their contents, so missing clutter levels do
    // not stand in the way here.
    EXPECT_TRUE(RadarTelemetryData{} == RadarTelemetryData{});

    // The clutter levels must go first, because with them not even an exact copy would be equal.
    auto a = healthyRecord();
    a.clutterLevels.reset();
    auto b = a;
    EXPECT_TRUE(a == b);

    // Differing only in an uncompared byte: equal, though the conditions differ.
    b.hardwareStatus->bytes[14] = 0;
    EXPECT_TRUE(a == b);
    EXPECT_NE(text(a.hardwareCondition()), text(b.hardwareCondition()));

    // Removes the changed byte again, so the next check sees one difference only.
    b = a;
    b.cpuLoad = 5;
    EXPECT_TRUE(a != b);

    b = a;
    b.temperature = std::numeric_limits<double>::quiet_NaN();
    // Both sides now hold the same NaN, and the records still differ, because NaN is not equal to
    // itself.
    a.temperature = b.temperature;
    EXPECT_TRUE(a != b);

    // One record with clutter levels is enough to make the whole comparison fail, even against
    // itself.
    const auto withClutter = healthyRecord();
    EXPECT_FALSE(withClutter == withClutter);
}

} // namespace
