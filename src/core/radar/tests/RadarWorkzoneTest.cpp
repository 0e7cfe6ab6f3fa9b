/*
 * Checks how a radar workzone turns a device type and a start sector into an ordered run of active
 * sectors, and how zone validity, equality, per-model default zones and range limits behave. The
 * parameterised suites share one shape: a case struct holds input and expected results, a stream
 * operator labels it in test output, a TEST_P body does the checks, and an instantiation supplies
 * the rows. Zones come mostly from validZone(), changed where a test needs a difference. Range
 * lookups run under a LogCapture, so a value and the message logged with it are checked together.
 */
#include "core/radar/RadarTraits.h"
#include "core/radar/RadarWorkzone.h"

#include "qttypes/Exceptions.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <ostream>

using vigrel::RadarTraits;
using vigrel::RadarWorkzone;
using Zones = std::array<RadarWorkzone::ZoneData, 4>;

namespace {

using testsupport::LogCapture;

// Builds an enabled zone whose two bands are strictly increasing, so it counts both as enabled and
// as valid. The altitude fields keep their ZoneData defaults, which the equality test relies on
// when it changes them one at a time.
RadarWorkzone::ZoneData validZone(double radiusMin = 1, double radiusMax = 2)
{
    RadarWorkzone::ZoneData zone;
    zone.enabled = true;
    zone.azimuthMin = -30;
    zone.azimuthMax = 30;
    zone.radiusMin = radiusMin;
    zone.radiusMax = radiusMax;
    return zone;
}

TEST(RadarWorkzone, MadeFromTypeAndStartSectorIsEmpty)
{
    const RadarWorkzone workzone(DeviceType::SECTORS_360, Sector::SECTOR_0);
    EXPECT_FALSE(workzone.isInitialized());
    EXPECT_EQ(workzone.enabledZonesCount(), 0);
    // Zone equality leaves out altitudeBlank, so this loop proves nothing about that field.
    for (const auto& sector : workzone.sectors)
        for (const auto& zone : sector.zones)
            EXPECT_EQ(zone, RadarWorkzone::ZoneData{});
}

struct ActiveCase
{
    DeviceType::Value deviceType;
    Sector::Value start;
    // Expected sectors in activation order, not sorted: the comparison with enabledSectors() is
    // between lists, so order counts.
    QList<Sector::Value> active;
};

// GoogleTest finds this operator by argument-dependent lookup, so it has to stay in the same
// namespace as the struct. Without it a failing case would be printed as raw bytes.
std::ostream& operator<<(std::ostream& os, const ActiveCase& c)
{
    return os << "type " << c.deviceType << " from " << c.start;
}

class ActiveSectors : public ::testing::TestWithParam<ActiveCase>
{
};

TEST_P(ActiveSectors, WrapFromStartSector)
{
    const auto& c = GetParam();
    // The third zone is left disabled so that the expected count is three per active sector rather
    // than four, which shows that disabled zones are skipped.
    const RadarWorkzone workzone(Zones{validZone(), validZone(), RadarWorkzone::ZoneData{}, validZone()}, c.deviceType,
                                 c.start);
    EXPECT_EQ(workzone.enabledSectors(), c.active);
    for (int sector = 0; sector < RadarWorkzone::sectorsTotal; ++sector)
    {
        EXPECT_EQ(workzone.sectorEnabled(sector), c.active.contains(static_cast<Sector::Value>(sector))) << sector;
        // The start sector is compared here as given, without reduction modulo 6. With start 7 the
        // first active sector is 1, yet isStartSector(1) is expected to be false, and so is the
        // result for the other five sectors.
        EXPECT_EQ(workzone.isStartSector(sector), sector == c.start) << sector;
    }
    // three enabled zones in every active sector
    EXPECT_EQ(workzone.enabledZonesCount(), 3 * c.active.size());
}

// The number of active sectors is the device angle divided by 60, so 180 from sector 4 gives 4, 5
// and then 0 after the wrap. COUNT activates none. Unchecked starts use the non-negative remainder
// modulo 6: 7 becomes 1, -1 becomes 5, INT_MAX becomes 1, and INT_MIN, whose C++ remainder is -2,
// becomes 4.
INSTANTIATE_TEST_SUITE_P(
    Types, ActiveSectors,
    ::testing::Values(ActiveCase{DeviceType::SECTORS_180, Sector::SECTOR_4, {Sector::SECTOR_4, Sector::SECTOR_5, Sector::SECTOR_0}},
                      ActiveCase{DeviceType::SECTORS_360, Sector::SECTOR_2,
                                 {Sector::SECTOR_2, Sector::SECTOR_3, Sector::SECTOR_4, Sector::SECTOR_5,
                                  Sector::SECTOR_0, Sector::SECTOR_1}},
                      ActiveCase{DeviceType::SECTORS_120, Sector::SECTOR_5, {Sector::SECTOR_5, Sector::SECTOR_0}},
                      ActiveCase{DeviceType::SECTORS_60, Sector::SECTOR_3, {Sector::SECTOR_3}},
                      ActiveCase{DeviceType::COUNT, Sector::SECTOR_0, {}},
                      // start sectors read from JSON without a range check, up to the int limits
                      ActiveCase{DeviceType::SECTORS_180, static_cast<Sector::Value>(7),
                                 {Sector::SECTOR_1, Sector::SECTOR_2, Sector::SECTOR_3}},
                      ActiveCase{DeviceType::SECTORS_120, static_cast<Sector::Value>(-1), {Sector::SECTOR_5, Sector::SECTOR_0}},
                      ActiveCase{DeviceType::SECTORS_360, static_cast<Sector::Value>(std::numeric_limits<int>::max()),
                                 {Sector::SECTOR_1, Sector::SECTOR_2, Sector::SECTOR_3, Sector::SECTOR_4,
                                  Sector::SECTOR_5, Sector::SECTOR_0}},
                      ActiveCase{DeviceType::SECTORS_360, static_cast<Sector::Value>(std::numeric_limits<int>::min()),
                                 {Sector::SECTOR_4, Sector::SECTOR_5, Sector::SECTOR_0, Sector::SECTOR_1,
                                  Sector::SECTOR_2, Sector::SECTOR_3}}));

TEST(RadarWorkzone, RealSectorNumberCountsFromStartSector)
{
    // The position is (sector - start) modulo 6, kept non-negative. For start 4, sector 0 gives
    // -4, which becomes 2.
    const RadarWorkzone workzone(DeviceType::SECTORS_180, Sector::SECTOR_4);
    EXPECT_EQ(workzone.realSectorNumber(4), 0);
    EXPECT_EQ(workzone.realSectorNumber(5), 1);
    EXPECT_EQ(workzone.realSectorNumber(0), 2);
    // Sector 3 is not active for 180 degrees from sector 4, but it still gets a position, the last
    // one. A position below 6 therefore does not mean that the sector is active.
    EXPECT_EQ(workzone.realSectorNumber(3), 5);

    // no overflow for an unchecked start sector at the int limits
    const RadarWorkzone lowest(DeviceType::SECTORS_180, static_cast<Sector::Value>(std::numeric_limits<int>::min()));
    // INT_MIN reduces to 4, so sector 0 is at position 2. Both operands have to be reduced before
    // subtracting, because 0 - INT_MIN does not fit in an int.
    EXPECT_EQ(lowest.realSectorNumber(0), 2);
    const RadarWorkzone highest(DeviceType::SECTORS_180, static_cast<Sector::Value>(std::numeric_limits<int>::max()));
    EXPECT_EQ(highest.realSectorNumber(1), 0); // the start sector is sector 1 there
}

// Start sectors read from JSON without a range check: both the active sectors and the positions
// counted from the start sector take the start sector modulo 6.
struct UncheckedStartCase
{
    int start;
    QList<Sector::Value> active;    // all six, from the reduced start sector on
    std::array<int, 6> positions;   // realSectorNumber of the sectors 0 to 5
};

std::ostream& operator<<(std::ostream& os, const UncheckedStartCase& c)
{
    return os << "start " << c.start;
}

class UncheckedStartSector : public ::testing::TestWithParam<UncheckedStartCase>
{
};

TEST_P(UncheckedStartSector, IsReducedAlikeForActiveSectorsAndPositions)
{
    const auto& c = GetParam();
    // With 360 degrees all six sectors are active, so the list exposes the complete order from the
    // reduced start sector.
    const RadarWorkzone workzone(DeviceType::SECTORS_360, static_cast<Sector::Value>(c.start));
    EXPECT_EQ(workzone.enabledSectors(), c.active);
    // With 60 degrees the one active sector must be the reduced start itself; for start 7 that is
    // sector 1.
    const RadarWorkzone single(DeviceType::SECTORS_60, static_cast<Sector::Value>(c.start));
    EXPECT_EQ(single.enabledSectors(), QList<Sector::Value>{c.active.front()});
    for (int sector = 0; sector < RadarWorkzone::sectorsTotal; ++sector)
    {
        EXPECT_EQ(single.sectorEnabled(sector), sector == c.active.front()) << sector;
        EXPECT_EQ(workzone.realSectorNumber(sector), c.positions[static_cast<std::size_t>(sector)]) << sector;
        // the start sector's position is 0, and each active sector's position is its rank
        EXPECT_EQ(workzone.realSectorNumber(c.active[sector]), sector) << sector;
    }
    // sector numbers at the int limits are reduced the same way: INT_MAX is sector 1, INT_MIN sector 4
    EXPECT_EQ(workzone.realSectorNumber(std::numeric_limits<int>::max()), c.positions[1]);
    EXPECT_EQ(workzone.realSectorNumber(std::numeric_limits<int>::min()), c.positions[4]);
}

// The positions array is the inverse of the active list. For start 7, reduced to 1, sector 1 has
// position 0 and sector 0 has position 5. Starts 4 and INT_MIN share their expectations, as do 7
// and INT_MAX, because they leave the same remainder.
INSTANTIATE_TEST_SUITE_P(
    Starts, UncheckedStartSector,
    ::testing::Values(
        UncheckedStartCase{4,
                           {Sector::SECTOR_4, Sector::SECTOR_5, Sector::SECTOR_0, Sector::SECTOR_1, Sector::SECTOR_2,
                            Sector::SECTOR_3},
                           {2, 3, 4, 5, 0, 1}},
        UncheckedStartCase{7,
                           {Sector::SECTOR_1, Sector::SECTOR_2, Sector::SECTOR_3, Sector::SECTOR_4, Sector::SECTOR_5,
                            Sector::SECTOR_0},
                           {5, 0, 1, 2, 3, 4}},
        UncheckedStartCase{-1,
                           {Sector::SECTOR_5, Sector::SECTOR_0, Sector::SECTOR_1, Sector::SECTOR_2, Sector::SECTOR_3,
                            Sector::SECTOR_4},
                           {1, 2, 3, 4, 5, 0}},
        UncheckedStartCase{std::numeric_limits<int>::max(),
                           {Sector::SECTOR_1, Sector::SECTOR_2, Sector::SECTOR_3, Sector::SECTOR_4, Sector::SECTOR_5,
                            Sector::SECTOR_0},
                           {5, 0, 1, 2, 3, 4}},
        UncheckedStartCase{std::numeric_limits<int>::min(),
                           {Sector::SECTOR_4, Sector::SECTOR_5, Sector::SECTOR_0, Sector::SECTOR_1, Sector::SECTOR_2,
                            Sector::SECTOR_3},
                           {2, 3, 4, 5, 0, 1}}));

TEST(RadarWorkzone, InitialisedLooksAtSectorsFromZeroWhateverTheStart)
{
    std::array<RadarWorkzone::SectorData, 6> sectors{};
    sectors[3].zones[0] = validZone();
    sectors[4].zones[1] = validZone();
    sectors[4].zones[2] = validZone();
    // The active sectors are 3 and 4, and their 1 + 2 zones make the count of 3. isInitialized()
    // is still false because it looks at the first two sectors by index, 0 and 1, which are empty
    // here.
    const RadarWorkzone fromThree(DeviceType::SECTORS_120, Sector::SECTOR_3, sectors);
    EXPECT_FALSE(fromThree.isInitialized());
    EXPECT_EQ(fromThree.enabledZonesCount(), 3);

    // Sector 1 is inactive when starting from 3, but it is among the first two by index, so this
    // zone is enough to make the 120 degree workzone initialised.
    sectors[1].zones[3] = validZone();
    EXPECT_TRUE(RadarWorkzone(DeviceType::SECTORS_120, Sector::SECTOR_3, sectors).isInitialized());
    // A 60 degree device has just sector 0 examined, and that one is empty.
    EXPECT_FALSE(RadarWorkzone(DeviceType::SECTORS_60, Sector::SECTOR_3, sectors).isInitialized());
    // COUNT stands for zero sectors, so there is nothing to examine and the result is false even
    // with valid zones present.
    EXPECT_FALSE(RadarWorkzone(DeviceType::COUNT, Sector::SECTOR_0, sectors).isInitialized());
}

struct ValidityCase
{
    double azimuthMin, azimuthMax, radiusMin, radiusMax;
    bool valid;
};

std::ostream& operator<<(std::ostream& os, const ValidityCase& c)
{
    return os << c.azimuthMin << ".." << c.azimuthMax << " x " << c.radiusMin << ".." << c.radiusMax;
}

class ZoneValidity : public ::testing::TestWithParam<ValidityCase>
{
};

TEST_P(ZoneValidity, BothBandsStrictlyIncreasing)
{
    const auto& c = GetParam();
    RadarWorkzone::ZoneData zone;
    zone.azimuthMin = c.azimuthMin;
    zone.azimuthMax = c.azimuthMax;
    zone.radiusMin = c.radiusMin;
    zone.radiusMax = c.radiusMax;
    // The enabled flag keeps its default of false here, so a valid result shows that validity
    // depends on the bands and not on the flag.
    EXPECT_EQ(zone.isValid(), c.valid);
    // The other three zones are all zeros and thus invalid, so a true result shows that one valid
    // zone is enough for the whole set.
    EXPECT_EQ(RadarWorkzone::isZonesValid(Zones{RadarWorkzone::ZoneData{}, zone, RadarWorkzone::ZoneData{},
                                                RadarWorkzone::ZoneData{}}),
              c.valid);
    RadarWorkzone::SectorData sector;
    // The same rule applies within a sector: a single valid zone, here in the third slot, makes it
    // initialised.
    sector.zones[2] = zone;
    EXPECT_EQ(sector.isInitialized(), c.valid);
}

// Comparisons such as less-than are false when an operand is NaN, so a band with a NaN limit fails
// the strictly increasing check.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Besides one valid row, each band is tried with equal limits, with reversed limits and with a NaN
// limit. The other band stays valid in those rows, so a failure points to a single check.
INSTANTIATE_TEST_SUITE_P(Bands, ZoneValidity,
                         ::testing::Values(ValidityCase{-30, 30, 1, 125, true}, ValidityCase{0, 0, 1, 125, false},
                                           ValidityCase{-30, 30, 125, 125, false},
                                           ValidityCase{30, -30, 1, 125, false},
                                           ValidityCase{-30, 30, 200, 100, false},
                                           ValidityCase{nan, 30, 1, 125, false},
                                           ValidityCase{-30, 30, 1, nan, false}));

TEST(RadarWorkzone, EqualityIgnoresAltitudeBlankOnly)
{
    auto a = validZone();
    auto b = a;
    b.altitudeBlank = 42;
    EXPECT_EQ(a, b);
    EXPECT_EQ(RadarWorkzone(Zones{a, a, a, a}, DeviceType::SECTORS_360, Sector::SECTOR_0),
              RadarWorkzone(Zones{b, b, b, b}, DeviceType::SECTORS_360, Sector::SECTOR_0));

    // altitudeBlank still differs from the previous step, but that is ignored, so the inequality
    // comes from the threshold alone.
    b.altitudeThreshold = 1;
    EXPECT_NE(a, b);
    // Start again from a, so that the enabled flag is the only difference.
    b = a;
    b.enabled = false;
    EXPECT_NE(a, b);

    auto withNan = a;
    withNan.radiusMin = nan;
    // Fields compare as floating-point values, and NaN is unequal to itself. Replacing this by a
    // bytewise comparison would break the expectation.
    EXPECT_NE(withNan, withNan);

    const RadarWorkzone base(Zones{a, a, a, a}, DeviceType::SECTORS_360, Sector::SECTOR_0);
    EXPECT_NE(base, RadarWorkzone(Zones{a, a, a, a}, DeviceType::SECTORS_180, Sector::SECTOR_0));
    EXPECT_NE(base, RadarWorkzone(Zones{a, a, a, a}, DeviceType::SECTORS_360, Sector::SECTOR_1));
    auto changed = base;
    // Changes the last zone of the last sector, from 2 to 3, so a comparison that stops early
    // would be caught.
    changed.sectors[5].zones[3].radiusMax = 3;
    EXPECT_NE(base, changed);
}

struct DefaultsCase
{
    Model::Value model;
    DeviceType::Value deviceType;
    // Five boundaries describe four adjoining zones: zone i runs from radii[i] to radii[i + 1], so
    // with 1, 125, 250 the second zone covers 125 to 250.
    std::array<double, 5> radii;
    double altitudeThreshold;
};

std::ostream& operator<<(std::ostream& os, const DefaultsCase& c)
{
    return os << "model " << c.model << " type " << c.deviceType;
}

class DefaultZones : public ::testing::TestWithParam<DefaultsCase>
{
};

TEST_P(DefaultZones, PerModelBands)
{
    const auto& c = GetParam();
    const auto zones = RadarWorkzone::defaultZones(c.model, c.deviceType);
    for (std::size_t i = 0; i < zones.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_TRUE(zones[i].enabled);
        EXPECT_EQ(zones[i].azimuthMin, -30);
        EXPECT_EQ(zones[i].azimuthMax, 30);
        EXPECT_EQ(zones[i].radiusMin, c.radii[i]);
        EXPECT_EQ(zones[i].radiusMax, c.radii[i + 1]);
        EXPECT_EQ(zones[i].altitudeThreshold, c.altitudeThreshold);
        EXPECT_EQ(zones[i].altitudeBlank, 0);
        EXPECT_TRUE(zones[i].isValid());
    }
    // The outer radius reaches the model's maximum range.
    EXPECT_EQ(zones[3].radiusMax, RadarTraits::maxRange(c.model, c.deviceType));
}

// Rows must have an outer radius equal to the maximum range. SK_620 at 180 degrees has no row for
// that reason: its zones end at 800 while its range is 1000, which the next test covers.
INSTANTIATE_TEST_SUITE_P(
    Models, DefaultZones,
    ::testing::Values(DefaultsCase{Model::TL_340, DeviceType::SECTORS_360, {1, 125, 250, 375, 500}, 15},
                      DefaultsCase{Model::TL_340, DeviceType::SECTORS_180, {1, 175, 350, 525, 700}, 15},
                      DefaultsCase{Model::TL_340, DeviceType::SECTORS_60, {1, 175, 350, 525, 700}, 15},
                      DefaultsCase{Model::SK_620, DeviceType::SECTORS_360, {15, 200, 400, 600, 800}, 0},
                      DefaultsCase{Model::SK_1500, DeviceType::SECTORS_360, {15, 300, 600, 900, 1200}, 0},
                      DefaultsCase{Model::SK_1500, DeviceType::SECTORS_120, {15, 300, 600, 900, 1200}, 0}));

TEST(RadarWorkzone, DefaultsOfOtherModelsAreDisabledZeros)
{
    // No exception is expected for these models, COUNT included, although the RadarTraits range
    // lookups throw for COUNT.
    for (const auto model : {Model::UNKNOWN, Model::COUNT, static_cast<Model::Value>(17)})
    {
        const auto zones = RadarWorkzone::defaultZones(model, DeviceType::SECTORS_360);
        for (const auto& zone : zones)
        {
            EXPECT_EQ(zone, RadarWorkzone::ZoneData{});
            // Checked separately because the equality above ignores this field.
            EXPECT_EQ(zone.altitudeBlank, 0);
        }
        // Zero to zero is not strictly increasing, so the set has no valid zone.
        EXPECT_FALSE(RadarWorkzone::isZonesValid(zones));
    }
    // SK_620 ignores the device type: 1000 is its maximum range at 180, but the zones end at 800.
    EXPECT_EQ(RadarWorkzone::getSk620DefaultZones(DeviceType::SECTORS_180)[3].radiusMax, 800);
    // COUNT gets the same outer radius as the 180 and 60 degree types; among the types tested, 360
    // alone gets 500.
    EXPECT_EQ(RadarWorkzone::getTl340DefaultZones(DeviceType::COUNT)[3].radiusMax, 700);
}

struct RangeCase
{
    Model::Value model;
    DeviceType::Value deviceType;
    int maxRange;
};

std::ostream& operator<<(std::ostream& os, const RangeCase& c)
{
    return os << "model " << c.model << " type " << c.deviceType;
}

class MaxRange : public ::testing::TestWithParam<RangeCase>
{
};

TEST_P(MaxRange, FromTableWithoutLog)
{
    const auto& c = GetParam();
    // Has to exist before the lookup so that a message logged by it is captured.
    LogCapture log;
    EXPECT_EQ(RadarTraits::maxRange(c.model, c.deviceType), c.maxRange);
    // The empty log separates a table hit from the fallback. For TL_340 at 360 degrees both give
    // 500, so the value alone could not tell them apart.
    EXPECT_EQ(log.dump(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, MaxRange,
                         ::testing::Values(RangeCase{Model::TL_340, DeviceType::SECTORS_360, 500},
                                           RangeCase{Model::TL_340, DeviceType::SECTORS_180, 700},
                                           RangeCase{Model::TL_340, DeviceType::SECTORS_120, 700},
                                           RangeCase{Model::TL_340, DeviceType::SECTORS_60, 700},
                                           RangeCase{Model::SK_620, DeviceType::SECTORS_360, 800},
                                           RangeCase{Model::SK_620, DeviceType::SECTORS_180, 1000},
                                           RangeCase{Model::SK_620, DeviceType::SECTORS_120, 1200},
                                           RangeCase{Model::SK_620, DeviceType::SECTORS_60, 1200},
                                           RangeCase{Model::SK_1500, DeviceType::SECTORS_360, 1200},
                                           RangeCase{Model::SK_1500, DeviceType::SECTORS_180, 1200},
                                           RangeCase{Model::SK_1500, DeviceType::SECTORS_120, 1200},
                                           RangeCase{Model::SK_1500, DeviceType::SECTORS_60, 1200}));

TEST(RadarTraits, MinRangeOfModels)
{
    EXPECT_EQ(RadarTraits::minRange(Model::TL_340), 10);
    EXPECT_EQ(RadarTraits::minRange(Model::SK_620), 15);
    EXPECT_EQ(RadarTraits::minRange(Model::SK_1500), 15);
}

TEST(RadarTraits, UnsupportedValuesAreLoggedWithDefaults)
{
    LogCapture log;
    // UNKNOWN has a display text, so the lookup can log the pair and return the fallback of 500
    // instead of throwing.
    EXPECT_EQ(RadarTraits::maxRange(Model::UNKNOWN, DeviceType::SECTORS_360), 500);
    EXPECT_EQ(log.dump(), "ERROR Unsupported model or device type: Unknown, 360\n");

    // A fresh capture, started after the maxRange message, so the expected text is that of
    // minRange alone.
    LogCapture minLog;
    EXPECT_EQ(RadarTraits::minRange(Model::UNKNOWN), 1);
    EXPECT_EQ(minLog.dump(), "ERROR Unsupported model: Unknown\n");
}

TEST(RadarTraits, ValueWithoutDisplayTextThrows)
{
    // COUNT has no display text, so these lookups end in InvalidValue instead of returning a
    // fallback. The third call shows that an unlisted device type does this even with a supported
    // model, and the log must stay empty after all three.
    LogCapture log;
    EXPECT_THROW(RadarTraits::minRange(Model::COUNT), exception::InvalidValue);
    EXPECT_THROW(RadarTraits::maxRange(Model::COUNT, DeviceType::SECTORS_360), exception::InvalidValue);
    EXPECT_THROW(RadarTraits::maxRange(Model::TL_340, DeviceType::COUNT), exception::InvalidValue);
    EXPECT_EQ(log.dump(), "");
}

TEST(RadarWorkzone, VariantMapSummary)
{
    // Four sectors hold an enabled zone, but 180 degrees from sector 4 activates 4, 5 and 0. The
    // expected zone count of 3 therefore shows that the summary leaves out sector 1.
    std::array<RadarWorkzone::SectorData, 6> sectors{};
    sectors[4].zones[0] = validZone();
    sectors[5].zones[1] = validZone();
    sectors[0].zones[2] = validZone();
    sectors[1].zones[3] = validZone(); // not active
    const RadarWorkzone workzone(DeviceType::SECTORS_180, Sector::SECTOR_4, sectors);

    // The model is passed in because the range depends on it together with the workzone's device
    // type: SK_620 at 180 degrees gives 1000.
    const auto map = vigrel::toVariantMap(workzone, Model::SK_620);
    // Fixes the number of keys, so adding an entry to the summary means updating this test too.
    EXPECT_EQ(map.size(), 4);
    EXPECT_EQ(map.value(QStringLiteral("sectorsCount")).toInt(), 3);
    EXPECT_EQ(map.value(QStringLiteral("zonesCount")).toInt(), 3);
    EXPECT_EQ(map.value(QStringLiteral("startSector")).toInt(), 4);
    EXPECT_EQ(map.value(QStringLiteral("range")).toInt(), 1000);
}

} // namespace
