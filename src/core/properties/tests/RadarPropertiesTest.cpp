/*
 * Checks the radar property enums, their display texts, address parsing and the QML helper. The
 * text tests share one set of rows for six enums: a table name in the row picks the namespace
 * whose fromString or toString runs, and values travel as plain int. The helper is then checked
 * for passing on the same results and failures, for its tags, and for the names it registers.
 * Registration changes the process-wide Qt type registry, so its effects outlast the test that
 * calls it.
 */
#include "core/properties/DeviceType.h"
#include "core/properties/Frequency.h"
#include "core/properties/Model.h"
#include "core/properties/NetworkAddress.h"
#include "core/properties/PropertiesHelper.h"
#include "core/properties/RadarMode.h"
#include "core/properties/RecordsPlayer.h"
#include "core/properties/Sector.h"
#include "core/properties/Sensitivity.h"
#include "core/properties/ThresholdControl.h"

#include "qttypes/Exceptions.h"

#include <QMetaEnum>
#include <QMetaType>
#include <QtQml>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>

namespace {

// One row: a display text and the value it names, or no value when the text names none.
struct TextCase
{
    // Namespace name that parseDisplayText and writeDisplayText branch on; a misspelled one is
    // reported as a test failure.
    const char* table;
    const char* text;
    std::optional<int> value;
};

// The table name is printed too, because the same text occurs in several tables, such as "Manual".
std::ostream& operator<<(std::ostream& os, const TextCase& c)
{
    return os << c.table << " '" << c.text << "'";
}

// Lets one parameterized test reach six unrelated functions. The enums convert to int on return,
// so the rows need no common enum type.
int parseDisplayText(const std::string& table, const QString& text)
{
    // The parameter is a std::string so that == compares characters; two const char pointers would
    // compare addresses.
    if (table == "Model")
        return Model::fromString(text);
    if (table == "Frequency")
        return Frequency::fromString(text);
    if (table == "Sensitivity")
        return Sensitivity::fromString(text);
    if (table == "ThresholdControl")
        return ThresholdControl::fromString(text);
    if (table == "DeviceType")
        return DeviceType::fromString(text);
    if (table == "Sector")
        return Sector::fromString(text);
    // Records the failure and goes on, so a mistyped table name cannot pass quietly; -1 is just a
    // value to return.
    ADD_FAILURE() << "no table " << table;
    return -1;
}

// Counterpart of parseDisplayText. The casts let a row carry a number that has no enumerator, such
// as 42, which the failure tests need.
QString writeDisplayText(const std::string& table, int value)
{
    if (table == "Model")
        return Model::toString(static_cast<Model::Value>(value));
    if (table == "Frequency")
        return Frequency::toString(static_cast<Frequency::Value>(value));
    if (table == "Sensitivity")
        return Sensitivity::toString(static_cast<Sensitivity::Value>(value));
    if (table == "ThresholdControl")
        return ThresholdControl::toString(static_cast<ThresholdControl::Value>(value));
    if (table == "DeviceType")
        return DeviceType::toString(static_cast<DeviceType::Value>(value));
    if (table == "Sector")
        return Sector::toString(static_cast<Sector::Value>(value));
    ADD_FAILURE() << "no table " << table;
    return {};
}

class DisplayTextParse : public ::testing::TestWithParam<TextCase>
{
};

// A row with a value is checked in both directions, so its text must be the exact one toString
// writes. Sector "03" would parse to 3 but come back as "3", so it cannot be such a row.
TEST_P(DisplayTextParse, GivesValueOrThrowsInvalidValue)
{
    const auto& c = GetParam();
    const auto text = QString::fromUtf8(c.text);
    if (c.value)
    {
        EXPECT_EQ(parseDisplayText(c.table, text), *c.value);
        // Every tabled text written back from its value is the same text.
        EXPECT_EQ(writeDisplayText(c.table, *c.value).toStdString(), c.text);
    }
    else
    {
        EXPECT_THROW(parseDisplayText(c.table, text), exception::InvalidValue);
    }
}

// Texts match exactly: case, a leading space and the plus sign count, so "1" is no sensitivity
// while "+1" is. Sector differs from the tables, as it parses digits: "7" gives 7 although no such
// sector is named, and 99999999999 fails because it does not fit an unsigned int. The "Auto" and
// "Manual" rows expect the untranslated source texts, so they need a run without a translator for
// them.
INSTANTIATE_TEST_SUITE_P(
    Tables, DisplayTextParse,
    ::testing::Values(TextCase{"Model", "Unknown", Model::UNKNOWN}, TextCase{"Model", "TL-340", Model::TL_340},
                      TextCase{"Model", "SK-620", Model::SK_620}, TextCase{"Model", "SK-1500", Model::SK_1500},
                      TextCase{"Model", "sk-620", std::nullopt}, TextCase{"Model", "SK_620", std::nullopt},
                      TextCase{"Model", "", std::nullopt}, TextCase{"Frequency", "5640", Frequency::FREQ_5640},
                      TextCase{"Frequency", "5658", Frequency::FREQ_5658},
                      TextCase{"Frequency", "5784", Frequency::FREQ_5784},
                      TextCase{"Frequency", "5910", Frequency::FREQ_5910},
                      TextCase{"Frequency", "FREQ_5658", std::nullopt},
                      TextCase{"Frequency", "5659", std::nullopt}, TextCase{"Frequency", " 5658", std::nullopt},
                      TextCase{"Sensitivity", "0", Sensitivity::LEVEL_0},
                      TextCase{"Sensitivity", "+1", Sensitivity::LEVEL_1},
                      TextCase{"Sensitivity", "+3", Sensitivity::LEVEL_3},
                      TextCase{"Sensitivity", "Manual", Sensitivity::MANUAL},
                      TextCase{"Sensitivity", "manual", std::nullopt},
                      TextCase{"Sensitivity", "1", std::nullopt},
                      TextCase{"ThresholdControl", "Auto", ThresholdControl::AUTO},
                      TextCase{"ThresholdControl", "Manual", ThresholdControl::MANUAL},
                      TextCase{"ThresholdControl", "manual", std::nullopt},
                      TextCase{"DeviceType", "360", DeviceType::SECTORS_360},
                      TextCase{"DeviceType", "180", DeviceType::SECTORS_180},
                      TextCase{"DeviceType", "120", DeviceType::SECTORS_120},
                      TextCase{"DeviceType", "60", DeviceType::SECTORS_60},
                      TextCase{"DeviceType", "SECTORS_60", std::nullopt},
                      TextCase{"Sector", "0", Sector::SECTOR_0}, TextCase{"Sector", "3", Sector::SECTOR_3},
                      TextCase{"Sector", "7", 7}, TextCase{"Sector", "a", std::nullopt},
                      TextCase{"Sector", "", std::nullopt}, TextCase{"Sector", "-1", std::nullopt},
                      TextCase{"Sector", "1.5", std::nullopt}, TextCase{"Sector", "99999999999", std::nullopt}));

struct NoTextCase
{
    const char* table;
    // Number to be cast to the enum of the table; it must have no display text there.
    int value;
};

std::ostream& operator<<(std::ostream& os, const NoTextCase& c)
{
    return os << c.table << " " << c.value;
}

class DisplayTextWrite : public ::testing::TestWithParam<NoTextCase>
{
};

// Covers the failing side of toString, which DisplayTextParse does not reach because it writes
// values that have a text.
TEST_P(DisplayTextWrite, ValueWithoutTextThrowsInvalidValue)
{
    const auto& c = GetParam();
    EXPECT_THROW(writeDisplayText(c.table, c.value), exception::InvalidValue);
}

// COUNT is an enumerator but has no text, so it must throw like a stray number. Sector has no row
// here, since its toString writes the number of whatever value it gets.
INSTANTIATE_TEST_SUITE_P(Tables, DisplayTextWrite,
                         ::testing::Values(NoTextCase{"Model", Model::COUNT}, NoTextCase{"Model", 42},
                                           NoTextCase{"Frequency", Frequency::COUNT},
                                           NoTextCase{"Frequency", -1},
                                           NoTextCase{"Sensitivity", Sensitivity::COUNT},
                                           NoTextCase{"ThresholdControl", ThresholdControl::COUNT},
                                           NoTextCase{"DeviceType", DeviceType::COUNT}));

// The count is the covered angle divided by 60 degrees: 360 gives 6, 180 gives 3. COUNT and the
// unnamed value 9 give 0 instead of an exception.
TEST(RadarProperties, SectorsCountOfDeviceTypes)
{
    EXPECT_EQ(DeviceType::sectorsCount(DeviceType::SECTORS_360), 6u);
    EXPECT_EQ(DeviceType::sectorsCount(DeviceType::SECTORS_180), 3u);
    EXPECT_EQ(DeviceType::sectorsCount(DeviceType::SECTORS_120), 2u);
    EXPECT_EQ(DeviceType::sectorsCount(DeviceType::SECTORS_60), 1u);
    EXPECT_EQ(DeviceType::sectorsCount(DeviceType::COUNT), 0u);
    EXPECT_EQ(DeviceType::sectorsCount(static_cast<DeviceType::Value>(9)), 0u);
}

TEST(RadarProperties, SectorTextIsTheDecimalNumber)
{
    EXPECT_EQ(Sector::toString(Sector::SECTOR_3).toStdString(), "3");
    // 12 is no named sector, yet it is written out, matching fromString, which has no range check
    // for the six sectors either.
    EXPECT_EQ(Sector::toString(static_cast<Sector::Value>(12)).toStdString(), "12");
}

// These keys are the enumerator names, such as "SK_1500", and not the display texts, such as
// "SK-1500". Renaming an enumerator therefore changes what code that looks names up through the
// meta object sees.
TEST(RadarProperties, MetaEnumKeysAreTheEnumeratorNames)
{
    const auto mode = QMetaEnum::fromType<RadarMode::Value>();
    EXPECT_STREQ(mode.name(), "Value");
    EXPECT_EQ(mode.keyToValue("FAILURE"), 255);
    EXPECT_EQ(mode.keyToValue("UNDEFINED"), -1);
    EXPECT_STREQ(QMetaEnum::fromType<RecordsPlayer::Commands>().valueToKey(RecordsPlayer::PAUSE), "PAUSE");
    EXPECT_STREQ(QMetaEnum::fromType<Frequency::Value>().valueToKey(Frequency::FREQ_5658), "FREQ_5658");
    EXPECT_STREQ(QMetaEnum::fromType<Model::Value>().valueToKey(Model::SK_1500), "SK_1500");
    EXPECT_STREQ(QMetaEnum::fromType<Sector::Value>().valueToKey(Sector::SECTOR_5), "SECTOR_5");
}

struct AddressCase
{
    const char* text;
    const char* host; // nullptr: the text is no address
    // Compared for valid addresses; the rows without a host put 0 here.
    int port;
};

std::ostream& operator<<(std::ostream& os, const AddressCase& c)
{
    return os << "'" << c.text << "'";
}

class NetworkAddressParse : public ::testing::TestWithParam<AddressCase>
{
};

// Sends each text through both NetworkAddress::parse and the helper, so that the two agree on
// which texts are addresses and differ just in how they report a bad one.
TEST_P(NetworkAddressParse, SplitsAtLastColonOrThrows)
{
    const auto& c = GetParam();
    const auto text = QString::fromUtf8(c.text);
    const Properties::Helper helper;
    if (c.host)
    {
        const auto [host, port] = NetworkAddress::parse(text);
        EXPECT_EQ(host.toStdString(), c.host);
        EXPECT_EQ(port, c.port);
        const auto map = helper.parseNetworkAddress(text);
        // Exactly two entries, so a further key added to the map would show up here.
        EXPECT_EQ(map.size(), 2);
        EXPECT_EQ(map.value(QStringLiteral("host")).toString().toStdString(), c.host);
        EXPECT_EQ(map.value(QStringLiteral("port")).toInt(), c.port);
    }
    else
    {
        // The same bad text throws from parse but gives an empty map from the helper, so QML code
        // tests the map instead of catching an exception.
        EXPECT_THROW(NetworkAddress::parse(text), exception::InvalidValue);
        EXPECT_TRUE(helper.parseNetworkAddress(text).isEmpty());
    }
}

// The last colon separates: "a:b:80" gives host "a:b" and port 80, and "[::1]:443" keeps its
// brackets. Leading zeros are allowed, so "00080" is 80, while "65536" is over the range. An empty
// host, an empty port, or a space or newline after the digits makes the text no address.
INSTANTIATE_TEST_SUITE_P(
    Texts, NetworkAddressParse,
    ::testing::Values(AddressCase{"host:8080", "host", 8080}, AddressCase{"host:0", "host", 0},
                      AddressCase{"host:80", "host", 80}, AddressCase{"10.0.0.1:65535", "10.0.0.1", 65535},
                      AddressCase{"a:b:80", "a:b", 80}, AddressCase{"[::1]:443", "[::1]", 443},
                      AddressCase{"host:00080", "host", 80}, AddressCase{"host:65536", nullptr, 0},
                      AddressCase{"host:99999", nullptr, 0}, AddressCase{"host:123456", nullptr, 0},
                      AddressCase{"host:", nullptr, 0}, AddressCase{":80", nullptr, 0},
                      AddressCase{"host", nullptr, 0}, AddressCase{"", nullptr, 0},
                      AddressCase{"host:8o", nullptr, 0}, AddressCase{"host:80 ", nullptr, 0}, AddressCase{"host:80\n", nullptr, 0},
                      // Arabic-Indic digits match \d but are no port
                      AddressCase{"host:\xd9\xa8\xd9\xa0", nullptr, 0}));

// The texts are compared literally, including threshold_control, which has an underscore where the
// other compound tags use camel case.
TEST(PropertiesHelper, TagTexts)
{
    const Properties::Helper helper;
    EXPECT_EQ(helper.getFrequencyTag().toStdString(), "frequency");
    EXPECT_EQ(helper.getModelTag().toStdString(), "model");
    EXPECT_EQ(helper.getSensitivityTag().toStdString(), "sensitivity");
    EXPECT_EQ(helper.getDeviceTypeTag().toStdString(), "deviceType");
    EXPECT_EQ(helper.getSectorTag().toStdString(), "sector");
    EXPECT_EQ(helper.getThresholdControlTag().toStdString(), "threshold_control");
    EXPECT_EQ(helper.getExtrapolationTag().toStdString(), "extrapolation");
    EXPECT_EQ(helper.getAmplitudeThresholdTag().toStdString(), "amplitudeThreshold");
    EXPECT_EQ(helper.getVelocityThresholdTag().toStdString(), "velocityThreshold");

    const auto& meta = Properties::Helper::staticMetaObject;
    // Looks the property up by name, as QML does, and tells whether it was declared CONSTANT.
    const auto constantTag = [&meta](const char* name) {
        const int index = meta.indexOfProperty(name);
        // Without this check a misspelled name would return false and satisfy the EXPECT_FALSE
        // lines below.
        EXPECT_GE(index, 0) << name;
        return index >= 0 && meta.property(index).isConstant();
    };
    EXPECT_TRUE(constantTag("thresholdControlTag"));
    EXPECT_TRUE(constantTag("frequencyTag"));
    EXPECT_FALSE(constantTag("extrapolationTag"));
    EXPECT_FALSE(constantTag("velocityThresholdTag"));
}

// Takes one or two calls per property type, which is enough to see that a helper method reaches
// the right namespace; the full set of texts is covered by the table tests. The last two lines
// show that InvalidValue passes through the helper unchanged.
TEST(PropertiesHelper, ConversionsDelegateWithTheirFailures)
{
    const Properties::Helper helper;
    EXPECT_EQ(helper.frequencyFromString(QStringLiteral("5658")), Frequency::FREQ_5658);
    EXPECT_EQ(helper.modelToString(Model::SK_620).toStdString(), "SK-620");
    EXPECT_EQ(helper.sectorFromString(QStringLiteral("4")), Sector::SECTOR_4);
    EXPECT_EQ(helper.deviceTypeToString(DeviceType::SECTORS_120).toStdString(), "120");
    EXPECT_EQ(helper.thresholdControlFromString(QStringLiteral("Auto")), ThresholdControl::AUTO);
    EXPECT_EQ(helper.sensitivityToString(Sensitivity::LEVEL_2).toStdString(), "+2");
    EXPECT_THROW(helper.sensitivityFromString(QStringLiteral("manual")), exception::InvalidValue);
    EXPECT_THROW(helper.frequencyToString(Frequency::COUNT), exception::InvalidValue);
}

TEST(PropertiesHelper, RegistersTypesWithQml)
{
    // Has to come first: the lookups by name below find nothing for a name that is not yet
    // registered.
    Properties::Helper::registerTypes();

    for (const char* name : {"Model.Value", "Frequency.Value", "Sensitivity.Value", "ThresholdControl.Value",
                             "DeviceType.Value", "StartSector.Value", "NetworkAddress.Value"})
        EXPECT_NE(QMetaType::type(name), QMetaType::UnknownType) << name;
    // StartSector.Value is a second name for the id of Sector::Value, not a type of its own.
    EXPECT_EQ(QMetaType::type("StartSector.Value"), qMetaTypeId<Sector::Value>());
    // An address is a plain QString under another name, so it shares the id of QString.
    EXPECT_EQ(QMetaType::type("NetworkAddress.Value"), qMetaTypeId<QString>());
    // Sector is known by its StartSector name alone; registering "Sector.Value" anywhere in this
    // test program would make this line fail.
    EXPECT_EQ(QMetaType::type("Sector.Value"), QMetaType::UnknownType);

    // These are the names that QML can import from the module, a separate registry from the meta
    // types above. RecordsPlayer appears here but has no name in the earlier list.
    for (const char* name : {"PropertiesHelper", "Model", "Frequency", "Sensitivity", "ThresholdControl", "DeviceType",
                             "Sector", "RecordsPlayer"})
        EXPECT_GE(qmlTypeId("Vigrel.Types", 1, 0, name), 0) << name;
    // A negative id means not found: the address has a meta type name but no QML type.
    EXPECT_LT(qmlTypeId("Vigrel.Types", 1, 0, "NetworkAddress"), 0);
}

} // namespace
