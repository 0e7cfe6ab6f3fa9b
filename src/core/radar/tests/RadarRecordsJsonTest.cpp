/*
 * Checks how radar work zones, positions, radar settings and camera settings are written to JSON,
 * read back and compared. For each record a sample builder or a default object is converted to
 * JSON and read again, and the result must equal the start. The failure tables take such valid
 * JSON, spoil one spot through a small edit, and state which error the reader must raise and at
 * which key path; radar positions use literal JSON texts instead. Further tests pin the default
 * values, the members that are read leniently, and what equality counts. The builders return a new
 * record on each call, so no test depends on another having run first.
 */
#include "core/radar/CameraSettingsVsJson.h"
#include "core/radar/RadarPositionVsJson.h"
#include "core/radar/RadarSettingsVsJson.h"
#include "core/radar/RadarWorkzoneVsJson.h"

#include "testsupport/JsonCases.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using jsoncases::Error;
using qelcore::CameraSettings;
using qelcore::RadarSettings;
using vigrel::RadarPosition;
using vigrel::RadarWorkzone;

namespace {

// QJsonValue::toObject gives an empty object when the value is not an object, so a converter that
// produced something else shows up as missing keys in the checks that follow rather than as a
// crash.
QJsonObject toObject(const QJsonValue& value)
{
    return value.toObject();
}

// A case edits a valid JSON object of the record and names the error it must give.
struct EditCase
{
    const char* name;
    // Changes the object in place. It works on a copy made for this one case, so cases cannot
    // affect each other.
    std::function<void(QJsonObject&)> edit;
    Error error;
    // Keys from the root down to the failing spot, joined by " > ", with array positions as
    // zero-based numbers, such as "sectors > 2 > zones > 1 > radiusMax". Cases that expect
    // Error::None leave it empty.
    const char* keyPath;
};

// GoogleTest prints a parameter through this operator, so a failing case is reported by its name
// and not as a dump of raw bytes.
std::ostream& operator<<(std::ostream& os, const EditCase& c)
{
    return os << c.name;
}

// Runs one table case for the given record type. Record does not appear in the parameters, so the
// compiler cannot deduce it and the caller must name it, as in
// expectEditedRead<RadarWorkzone>(...).
template <class Record>
void expectEditedRead(const QJsonObject& valid, const EditCase& c)
{
    // The edit needs an object it may change, while the valid one is passed as const.
    QJsonObject object = valid;
    c.edit(object);
    const auto text = QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
    // expectRead takes JSON text, hence the conversion just above. The lambda supplies the reader
    // for this record and drops its result, because these tables check the outcome of reading,
    // while the values read are compared in the round-trip tests.
    jsoncases::expectRead(text, c.error, c.keyPath, [](const QJsonValue& value) { FromJsonConverter<Record>::get(value); });
}

// Edits an object nested under key. QJsonObject::value returns a copy, so changing it alone would
// leave the parent as it was; the copy has to be inserted again. If the key is absent the edit
// starts from an empty object and the key gets created.
QJsonObject& member(QJsonObject& object, const QString& key, const std::function<void(QJsonObject&)>& edit)
{
    QJsonObject inner = object.value(key).toObject();
    edit(inner);
    object.insert(key, inner);
    return object;
}

// ---- work zone

RadarWorkzone sampleWorkzone()
{
    // All six sectors start with the same default zones. Two zones in different sectors are then
    // changed, so the sectors are no longer all alike: sector 2, zone 1 gets a blank altitude of
    // 4.5 and sector 5, zone 3 is switched off.
    std::array<RadarWorkzone::SectorData, 6> sectors{};
    for (std::size_t s = 0; s < sectors.size(); ++s)
        sectors[s].zones = RadarWorkzone::defaultZones(Model::SK_620, DeviceType::SECTORS_180);
    sectors[2].zones[1].altitudeBlank = 4.5;
    sectors[5].zones[3].enabled = false;
    return RadarWorkzone(DeviceType::SECTORS_180, Sector::SECTOR_4, sectors);
}

TEST(RadarWorkzoneJson, WritesKeyTextsAndRoundTrips)
{
    const auto workzone = sampleWorkzone();
    const QJsonObject json = toObject(ToJsonConverter<RadarWorkzone>::convert(workzone));
    EXPECT_EQ(json.value("deviceType").toString(), "SECTORS_180");
    EXPECT_EQ(json.value("startSector").toString(), "SECTOR_4");
    ASSERT_EQ(json.value("sectors").toArray().size(), 6);
    // Picks the zone whose altitudeBlank the sample sets to 4.5. Comparing the whole object also
    // fixes the set of keys: a missing, renamed or additional key makes the two objects differ.
    const QJsonObject zone =
        json.value("sectors").toArray().at(2).toObject().value("zones").toArray().at(1).toObject();
    EXPECT_EQ(zone, (QJsonObject{{"enabled", true},
                                 {"azimuthMin", -30},
                                 {"azimuthMax", 30},
                                 {"radiusMin", 200},
                                 {"radiusMax", 400},
                                 {"altitudeThreshold", 0},
                                 {"altitudeBlank", 4.5}}));

    const auto back = FromJsonConverter<RadarWorkzone>::get(json);
    EXPECT_EQ(back, workzone);
    // Needs its own check because equality of settings ignores altitudeBlank, as
    // EqualityComparesEveryMember shows; comparing the whole records would not reveal a lost 4.5.
    EXPECT_EQ(back.sectors[2].zones[1].altitudeBlank, 4.5);
}

// Shares its name with the plain TEST cases of the work zone. The parameterised tests are
// registered with the instantiation prefix, as Edits/RadarWorkzoneJson, so GoogleTest treats the
// two as separate suites and does not object to their different fixture classes.
class RadarWorkzoneJson : public ::testing::TestWithParam<EditCase>
{
};

TEST_P(RadarWorkzoneJson, ReadsOrFailsWithKeyPath)
{
    expectEditedRead<RadarWorkzone>(toObject(ToJsonConverter<RadarWorkzone>::convert(sampleWorkzone())), GetParam());
}

// Edits one zone deep inside a work zone. Each level taken from Qt's JSON containers is a copy, so
// the changed zone is put back from the inside out: zone into zones, zones into its sector, sector
// into sectors, sectors into the work zone. Leaving out one step would lose the edit without
// notice. The sector and zone must exist, because QJsonArray::replace needs a valid index.
void editZone(QJsonObject& workzone, int sector, int zone, const std::function<void(QJsonObject&)>& edit)
{
    QJsonArray sectors = workzone.value("sectors").toArray();
    QJsonObject sectorObject = sectors.at(sector).toObject();
    QJsonArray zones = sectorObject.value("zones").toArray();
    QJsonObject zoneObject = zones.at(zone).toObject();
    edit(zoneObject);
    zones.replace(zone, zoneObject);
    sectorObject.insert("zones", zones);
    sectors.replace(sector, sectorObject);
    workzone.insert("sectors", sectors);
}

// An enumeration may be given as its key text or as a number. The error tells the ways of failing
// apart: a text that is not a key, such as "sectors_180" or "180", is StringParseFailed; a number
// that matches no enumerator, such as 6 or 3.7, is UnexpectedValue; another JSON type, such as
// true, is UnexpectedType. So 3.7 must not be cut down to 3, and key texts are case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    Edits, RadarWorkzoneJson,
    ::testing::Values(
        EditCase{"unchanged", [](QJsonObject&) {}, Error::None, ""},
        EditCase{"deviceTypeNumber", [](QJsonObject& o) { o.insert("deviceType", 2); }, Error::None, ""},
        EditCase{"startSectorNumber", [](QJsonObject& o) { o.insert("startSector", 3); }, Error::None, ""},
        EditCase{"startSectorFraction", [](QJsonObject& o) { o.insert("startSector", 3.7); }, Error::UnexpectedValue,
                 "startSector"},
        EditCase{"startSectorOfNoEnumerator", [](QJsonObject& o) { o.insert("startSector", 6); },
                 Error::UnexpectedValue, "startSector"},
        EditCase{"deviceTypeLowerCase", [](QJsonObject& o) { o.insert("deviceType", "sectors_180"); },
                 Error::StringParseFailed, "deviceType"},
        EditCase{"deviceTypeDisplayText", [](QJsonObject& o) { o.insert("deviceType", "180"); },
                 Error::StringParseFailed, "deviceType"},
        EditCase{"deviceTypeBool", [](QJsonObject& o) { o.insert("deviceType", true); }, Error::UnexpectedType,
                 "deviceType"},
        EditCase{"noStartSector", [](QJsonObject& o) { o.remove("startSector"); }, Error::MissingNode,
                 "startSector"},
        EditCase{"noSectors", [](QJsonObject& o) { o.remove("sectors"); }, Error::MissingNode, "sectors"},
        EditCase{"sectorsObject", [](QJsonObject& o) { o.insert("sectors", QJsonObject{}); },
                 Error::UnexpectedType, "sectors"},
        EditCase{"fiveSectors",
                 [](QJsonObject& o) {
                     // Leaves five sectors where six are needed. A wrong length is reported
                     // against the array itself, so the path has no index.
                     QJsonArray sectors = o.value("sectors").toArray();
                     sectors.removeLast();
                     o.insert("sectors", sectors);
                 },
                 Error::UnexpectedType, "sectors"},
        EditCase{"sectorNotObject",
                 [](QJsonObject& o) {
                     // The length stays right and a single element has the wrong type, so here the
                     // path does carry the index, 1.
                     QJsonArray sectors = o.value("sectors").toArray();
                     sectors.replace(1, 5);
                     o.insert("sectors", sectors);
                 },
                 Error::UnexpectedType, "sectors > 1"},
        EditCase{"threeZones",
                 [](QJsonObject& o) {
                     // Shortens the zones of sector 4 by one. The path passes through the sector
                     // index and ends at "zones", since again the array as a whole is at fault.
                     QJsonArray sectors = o.value("sectors").toArray();
                     QJsonObject sector = sectors.at(4).toObject();
                     QJsonArray zones = sector.value("zones").toArray();
                     zones.removeFirst();
                     sector.insert("zones", zones);
                     sectors.replace(4, sector);
                     o.insert("sectors", sectors);
                 },
                 Error::UnexpectedType, "sectors > 4 > zones"},
        EditCase{"noRadiusMax", [](QJsonObject& o) { editZone(o, 2, 1, [](QJsonObject& z) { z.remove("radiusMax"); }); },
                 Error::MissingNode, "sectors > 2 > zones > 1 > radiusMax"},
        EditCase{"noAltitudeBlank",
                 [](QJsonObject& o) { editZone(o, 0, 0, [](QJsonObject& z) { z.remove("altitudeBlank"); }); },
                 Error::MissingNode, "sectors > 0 > zones > 0 > altitudeBlank"},
        EditCase{"azimuthText",
                 [](QJsonObject& o) { editZone(o, 5, 3, [](QJsonObject& z) { z.insert("azimuthMin", "-30"); }); },
                 Error::UnexpectedType, "sectors > 5 > zones > 3 > azimuthMin"},
        EditCase{"enabledText",
                 [](QJsonObject& o) { editZone(o, 1, 2, [](QJsonObject& z) { z.insert("enabled", "true"); }); },
                 Error::UnexpectedType, "sectors > 1 > zones > 2 > enabled"}));

// Checks the message attached to a length error, which the table cases do not look at, and then
// which device type a number stands for.
TEST(RadarWorkzoneJson, SizeMismatchTextAndNumberedDeviceType)
{
    QJsonObject json = toObject(ToJsonConverter<RadarWorkzone>::convert(sampleWorkzone()));
    QJsonArray sectors = json.value("sectors").toArray();
    sectors.removeLast();
    json.insert("sectors", sectors);
    try
    {
        FromJsonConverter<RadarWorkzone>::get(json);
        // Reached only if the read did not throw; without it the test would pass silently in that
        // case.
        FAIL() << "five sectors read";
    }
    catch (const exception::json::UnexpectedType& e)
    {
        const QString* text = boost::get_error_info<exception::json::JsonError>(e);
        // get_error_info returns a null pointer when the exception carries no such text. ASSERT
        // leaves the test at that point, before the pointer is used below.
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->toStdString(), "Array size mismatch, expected=6, actual=5");
    }

    // Starts again from a full sample, because the JSON above has lost a sector and could not be
    // read. The sample holds SECTORS_180, so getting SECTORS_120 proves that the inserted 2 was
    // used.
    json = toObject(ToJsonConverter<RadarWorkzone>::convert(sampleWorkzone()));
    json.insert("deviceType", 2);
    EXPECT_EQ(FromJsonConverter<RadarWorkzone>::get(json).deviceType, DeviceType::SECTORS_120);
}

// ---- position

class RadarPositionJson : public ::testing::TestWithParam<jsoncases::Case>
{
};

TEST_P(RadarPositionJson, ReadsOrFails)
{
    const auto& c = GetParam();
    jsoncases::expectRead(c.json, c.error, c.keyPath,
                          [](const QJsonValue& value) { FromJsonConverter<RadarPosition>::get(value); });
}

INSTANTIATE_TEST_SUITE_P(
    Objects, RadarPositionJson,
    ::testing::Values(jsoncases::Case{R"({"coordinate":{"latitude":55.7,"longitude":37.6},"azimuth":90})", Error::None, ""},
                      jsoncases::Case{R"({"coordinate":{"latitude":1,"longitude":2}})", Error::MissingNode, "azimuth"},
                      jsoncases::Case{R"({"coordinate":{"latitude":1,"longitude":2},"azimuth":"90"})",
                                      Error::UnexpectedType, "azimuth"},
                      jsoncases::Case{R"({"azimuth":90})", Error::MissingNode, "coordinate"},
                      jsoncases::Case{R"({"coordinate":{"longitude":2},"azimuth":90})", Error::MissingNode,
                                      "coordinate > latitude"},
                      jsoncases::Case{R"([1,2])", Error::UnexpectedType, "<none>"}));

TEST(RadarPositionJson, RoundTripAndEquality)
{
    RadarPosition position;
    position.coordinate = QGeoCoordinate(55.75, 37.62, 140);
    position.azimuth = 271.5;
    const auto back = FromJsonConverter<RadarPosition>::get(ToJsonConverter<RadarPosition>::convert(position));
    EXPECT_EQ(back, position);

    // Equality of the azimuth has no tolerance wide enough to hide 0.25 degrees. A NaN azimuth
    // makes a position unequal even to itself, as with plain doubles.
    auto other = position;
    other.azimuth = 271.25;
    EXPECT_NE(other, position);
    other = position;
    other.azimuth = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(other, other);
    // A default QGeoCoordinate is invalid, with NaN members, so this shows that a new
    // RadarPosition sets its coordinate to zeros, altitude included.
    EXPECT_EQ(RadarPosition{}, (RadarPosition{QGeoCoordinate(0, 0, 0), 0}));
}

// ---- radar settings

RadarSettings sampleSettings()
{
    // Each member set below differs from its constructor default, for instance extrapolTime 12
    // against 0, so a member that the writer or reader forgets falls back to the default and
    // breaks the round trip. Keep that in mind when adding members. The zones come from SK_620
    // while the model is SK_1500; the reader accepts this mix.
    RadarSettings settings(Model::SK_1500);
    settings.id = QStringLiteral("radar-7");
    settings.workzone = sampleWorkzone();
    settings.position.coordinate = QGeoCoordinate(59.9, 30.3, 12);
    settings.position.azimuth = 45;
    settings.monitoringMode = true;
    settings.address = {QStringLiteral("192.168.1.20"), 9000};
    settings.connectionOn = true;
    settings.powerOn = true;
    settings.frequency = Frequency::FREQ_5784;
    settings.sensitivity = Sensitivity::MANUAL;
    settings.extrapolTime = 12;
    settings.thresholdControl = ThresholdControl::MANUAL;
    settings.amplitudeThreshold = 300;
    settings.velocityThreshold = 4;
    settings.classifierParams = QJsonObject{{"threshold", 0.5}, {"mode", "fast"}};
    // The space in the file name is deliberate input: the JSON must hold it as a plain space and
    // not as %20, which WritesAllKeysAndRoundTrips compares.
    settings.playerSource = QUrl(QStringLiteral("file:///var/records/run 1.dat"));
    return settings;
}

// The model passed in is stored and changes no other default, the work zone included, although
// defaultZones takes a model as an argument.
TEST(RadarSettings, ConstructorDefaultsAreTheSameForEveryModel)
{
    for (const auto model : {Model::UNKNOWN, Model::TL_340, Model::SK_620, Model::SK_1500})
    {
        const RadarSettings settings(model);
        EXPECT_EQ(settings.model, model);
        EXPECT_TRUE(settings.id.isNull());
        EXPECT_EQ(settings.workzone, RadarWorkzone(DeviceType::SECTORS_360, Sector::SECTOR_0));
        EXPECT_EQ(settings.position, (RadarPosition{QGeoCoordinate(0, 0, 0), 0}));
        EXPECT_FALSE(settings.monitoringMode);
        EXPECT_EQ(settings.address, (qelcore::NetworkAddress{QStringLiteral("127.0.0.1"), 0}));
        EXPECT_FALSE(settings.connectionOn);
        EXPECT_FALSE(settings.powerOn);
        EXPECT_EQ(settings.frequency, Frequency::FREQ_5640);
        EXPECT_EQ(settings.sensitivity, Sensitivity::LEVEL_0);
        EXPECT_EQ(settings.extrapolTime, 0u);
        EXPECT_EQ(settings.thresholdControl, ThresholdControl::AUTO);
        EXPECT_EQ(settings.amplitudeThreshold, 0u);
        EXPECT_EQ(settings.velocityThreshold, 0u);
        EXPECT_TRUE(settings.classifierParams.isEmpty());
        EXPECT_TRUE(settings.playerSource.isEmpty());
    }
}

// Round-trips a record full of defaults, with its empty texts, URL and parameters, as well as one
// where all members are filled.
TEST(RadarSettingsJson, WritesAllKeysAndRoundTrips)
{
    for (const auto& settings : {RadarSettings(Model::TL_340), sampleSettings()})
    {
        const QJsonObject json = toObject(ToJsonConverter<RadarSettings>::convert(settings));
        // One key for each of the 16 members, so a new member that is written to JSON needs this
        // number raised.
        EXPECT_EQ(json.size(), 16);
        EXPECT_EQ(FromJsonConverter<RadarSettings>::get(json), settings);
    }
    const QJsonObject json = toObject(ToJsonConverter<RadarSettings>::convert(sampleSettings()));
    EXPECT_EQ(json.value("model").toString(), "SK_1500");
    EXPECT_EQ(json.value("frequency").toString(), "FREQ_5784");
    EXPECT_EQ(json.value("sensitivity").toString(), "MANUAL");
    EXPECT_EQ(json.value("threshold_control").toString(), "MANUAL");
    EXPECT_EQ(json.value("player_source").toString(), "file:///var/records/run 1.dat");
    EXPECT_EQ(json.value("address").toObject(), (QJsonObject{{"host", "192.168.1.20"}, {"port", 9000}}));
    EXPECT_EQ(json.value("extrapol_time").toDouble(), 12);

    const QJsonObject empty = toObject(ToJsonConverter<RadarSettings>::convert(RadarSettings(Model::UNKNOWN)));
    EXPECT_EQ(empty.value("player_source").toString(), "");
    EXPECT_EQ(empty.value("classifier_params").toObject(), QJsonObject{});

    // a number without a key is written as the empty text
    RadarSettings odd(static_cast<Model::Value>(9));
    EXPECT_EQ(toObject(ToJsonConverter<RadarSettings>::convert(odd)).value("model").toString(), "");
}

class RadarSettingsJson : public ::testing::TestWithParam<EditCase>
{
};

TEST_P(RadarSettingsJson, ReadsOrFailsWithKeyPath)
{
    expectEditedRead<RadarSettings>(toObject(ToJsonConverter<RadarSettings>::convert(sampleSettings())), GetParam());
}

// Most members are strict: a missing key is MissingNode and a wrong type is UnexpectedType. The
// exception is classifier_params, which may be absent or of another type. Numbers are also checked
// for range: -1 does not fit the unsigned extrapol_time, and 65536 is one above the largest port,
// 65535. Errors inside nested records carry the outer key in front, as in "address > port".
INSTANTIATE_TEST_SUITE_P(
    Edits, RadarSettingsJson,
    ::testing::Values(
        EditCase{"unchanged", [](QJsonObject&) {}, Error::None, ""},
        EditCase{"noClassifierParams", [](QJsonObject& o) { o.remove("classifier_params"); }, Error::None, ""},
        EditCase{"classifierParamsArray", [](QJsonObject& o) { o.insert("classifier_params", QJsonArray{1}); },
                 Error::None, ""},
        EditCase{"modelNumber", [](QJsonObject& o) { o.insert("model", 2); }, Error::None, ""},
        EditCase{"noPowerOn", [](QJsonObject& o) { o.remove("power_on"); }, Error::MissingNode, "power_on"},
        // "model" is looked at before anything else
        EditCase{"noModelNoId",
                 [](QJsonObject& o) {
                     // Both keys have to go for the order to show. If id were read first, the
                     // reported path would be "id" instead of "model".
                     o.remove("model");
                     o.remove("id");
                 },
                 Error::MissingNode, "model"},
        EditCase{"modelDisplayText", [](QJsonObject& o) { o.insert("model", "SK-620"); }, Error::StringParseFailed,
                 "model"},
        EditCase{"frequencyDisplayText", [](QJsonObject& o) { o.insert("frequency", "5784"); },
                 Error::StringParseFailed, "frequency"},
        EditCase{"sensitivityBool", [](QJsonObject& o) { o.insert("sensitivity", false); },
                 Error::UnexpectedType, "sensitivity"},
        EditCase{"idNumber", [](QJsonObject& o) { o.insert("id", 7); }, Error::UnexpectedType, "id"},
        EditCase{"playerSourceNumber", [](QJsonObject& o) { o.insert("player_source", 1); },
                 Error::UnexpectedType, "player_source"},
        EditCase{"noPlayerSource", [](QJsonObject& o) { o.remove("player_source"); }, Error::MissingNode,
                 "player_source"},
        EditCase{"extrapolNegative", [](QJsonObject& o) { o.insert("extrapol_time", -1); },
                 Error::UnexpectedValue, "extrapol_time"},
        EditCase{"velocityText", [](QJsonObject& o) { o.insert("velocity_threshold", "4"); },
                 Error::UnexpectedType, "velocity_threshold"},
        EditCase{"monitoringText", [](QJsonObject& o) { o.insert("monitoring_mode", "yes"); },
                 Error::UnexpectedType, "monitoring_mode"},
        EditCase{"positionNoAzimuth",
                 [](QJsonObject& o) { member(o, "position", [](QJsonObject& p) { p.remove("azimuth"); }); },
                 Error::MissingNode, "position > azimuth"},
        EditCase{"addressPortTooLarge",
                 [](QJsonObject& o) { member(o, "address", [](QJsonObject& a) { a.insert("port", 65536); }); },
                 Error::UnexpectedValue, "address > port"},
        EditCase{"workzoneZoneMissing",
                 [](QJsonObject& o) {
                     // Two helpers work together: member takes the work zone out and puts it back,
                     // and editZone does the same for the levels below. The expected path is the
                     // work zone's own path with "workzone" in front.
                     member(o, "workzone", [](QJsonObject& w) {
                         editZone(w, 3, 2, [](QJsonObject& z) { z.remove("enabled"); });
                     });
                 },
                 Error::MissingNode, "workzone > sectors > 3 > zones > 2 > enabled"}));

// Looks at the values that lenient reading yields, where the table cases look just at the absence
// of an error.
TEST(RadarSettingsJson, LenientMembersAndModelForms)
{
    QJsonObject json = toObject(ToJsonConverter<RadarSettings>::convert(sampleSettings()));
    json.insert("classifier_params", QJsonArray{1, 2});
    EXPECT_TRUE(FromJsonConverter<RadarSettings>::get(json).classifierParams.isEmpty());
    // From here on the JSON lacks classifier_params. That does not disturb the steps below, since
    // an absent key reads as empty parameters.
    json.remove("classifier_params");
    EXPECT_TRUE(FromJsonConverter<RadarSettings>::get(json).classifierParams.isEmpty());

    // The number 2 and the key "SK_620" must lead to the same record, compared in full and not
    // just by model.
    json.insert("model", 2);
    const auto byNumber = FromJsonConverter<RadarSettings>::get(json);
    json.insert("model", "SK_620");
    const auto byKey = FromJsonConverter<RadarSettings>::get(json);
    EXPECT_EQ(byNumber.model, Model::SK_620);
    EXPECT_EQ(byNumber, byKey);

    // An empty text is a valid way to say that there is no player source. It becomes an empty URL
    // and is written as an empty text again, whereas the table shows that leaving out the key is
    // an error.
    json.insert("player_source", "");
    const auto emptyUrl = FromJsonConverter<RadarSettings>::get(json);
    EXPECT_TRUE(emptyUrl.playerSource.isEmpty());
    EXPECT_EQ(toObject(ToJsonConverter<RadarSettings>::convert(emptyUrl)).value("player_source").toString(), "");
}

TEST(RadarSettings, EqualityComparesEveryMember)
{
    const auto base = sampleSettings();
    // Each entry changes one thing to a value that differs from sampleSettings, such as
    // extrapolTime from 12 to 13. If the sample's values change, make sure the entries still
    // differ from them, or the comparison below fails for the wrong reason.
    const std::vector<std::function<void(RadarSettings&)>> changes{
        [](RadarSettings& s) { s.model = Model::SK_620; },
        [](RadarSettings& s) { s.id = QStringLiteral("other"); },
        [](RadarSettings& s) { s.workzone.startSector = Sector::SECTOR_0; },
        [](RadarSettings& s) { s.position.azimuth = 46; },
        [](RadarSettings& s) { s.position.coordinate.setLatitude(10); },
        [](RadarSettings& s) { s.monitoringMode = false; },
        [](RadarSettings& s) { s.address.port = 9001; },
        [](RadarSettings& s) { s.connectionOn = false; },
        [](RadarSettings& s) { s.powerOn = false; },
        [](RadarSettings& s) { s.frequency = Frequency::FREQ_5640; },
        [](RadarSettings& s) { s.sensitivity = Sensitivity::LEVEL_1; },
        [](RadarSettings& s) { s.extrapolTime = 13; },
        [](RadarSettings& s) { s.thresholdControl = ThresholdControl::AUTO; },
        [](RadarSettings& s) { s.amplitudeThreshold = 301; },
        [](RadarSettings& s) { s.velocityThreshold = 5; },
        [](RadarSettings& s) { s.classifierParams.insert("extra", 1); },
        [](RadarSettings& s) { s.playerSource = QUrl(QStringLiteral("file:///other")); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i)
    {
        // A new copy for each entry keeps the changes from piling up; otherwise an earlier
        // difference would hide a member that equality leaves out.
        auto changed = base;
        changes[i](changed);
        EXPECT_NE(changed, base) << "change " << i;
        // Tests operator== as well as operator!=, so the two cannot disagree. The index in the
        // message leads to the entry in the list.
        EXPECT_FALSE(changed == base) << "change " << i;
    }
    // The blank altitude of a zone is the exception: it is stored in JSON but does not count for
    // equality, so two settings that differ just there are equal.
    auto same = base;
    same.workzone.sectors[0].zones[0].altitudeBlank = 99;
    EXPECT_EQ(same, base);

    // nanB is an exact copy of nanA, yet the NaN azimuth makes the two unequal. Code that detects
    // changes by comparing settings would see a change each time.
    auto nanA = base;
    nanA.position.azimuth = std::numeric_limits<double>::quiet_NaN();
    auto nanB = nanA;
    EXPECT_NE(nanA, nanB);
}

// ---- camera settings

CameraSettings sampleCamera()
{
    // The two streams have different contents, so swapping them can be noticed, and the second has
    // no preview URL. That null text may come back as an empty one, since QString treats null and
    // empty as equal.
    CameraSettings settings;
    settings.streams = {{QStringLiteral("main"), QStringLiteral("rtsp://cam/main"), QStringLiteral("rtsp://cam/sub")},
                        {QStringLiteral("thermal"), QStringLiteral("rtsp://cam/t"), QString()}};
    settings.address = {QStringLiteral("10.0.0.9"), 80};
    settings.connectionOn = true;
    settings.position.coordinate = QGeoCoordinate(1, 2, 3);
    settings.position.azimuth = 180;
    settings.model = QStringLiteral("PTZ-1");
    settings.id = QStringLiteral("cam-1");
    return settings;
}

// The address and position defaults match those of RadarSettings: port 0 on the local host and a
// position of all zeros.
TEST(CameraSettings, NewRecordDefaults)
{
    const CameraSettings settings;
    EXPECT_TRUE(settings.streams.empty());
    EXPECT_EQ(settings.address, (qelcore::NetworkAddress{QStringLiteral("127.0.0.1"), 0}));
    EXPECT_FALSE(settings.connectionOn);
    EXPECT_EQ(settings.position, (RadarPosition{QGeoCoordinate(0, 0, 0), 0}));
    EXPECT_TRUE(settings.model.isEmpty());
    EXPECT_TRUE(settings.id.isEmpty());
}

TEST(CameraSettingsJson, RoundTripAndStreamOrder)
{
    const auto settings = sampleCamera();
    const QJsonObject json = toObject(ToJsonConverter<CameraSettings>::convert(settings));
    // QJsonObject returns its keys sorted, so the expected list is alphabetical and says nothing
    // about the order in which they were written.
    EXPECT_EQ(json.keys(), (QStringList{"address", "connection_on", "id", "model", "position", "streams"}));
    EXPECT_EQ(json.value("streams").toArray().at(0).toObject(),
              (QJsonObject{{"name", "main"}, {"full_size_url", "rtsp://cam/main"}, {"preview_url", "rtsp://cam/sub"}}));
    EXPECT_EQ(FromJsonConverter<CameraSettings>::get(json), settings);

    // The order of the streams is part of the record: the same two streams the other way round are
    // a different setting.
    auto swapped = settings;
    std::swap(swapped.streams[0], swapped.streams[1]);
    EXPECT_NE(swapped, settings);
}

// For a camera the position may be missing or null, and both read as zeros. Once a position object
// is present it has to be complete, as the positionNoAzimuth case shows.
TEST(CameraSettingsJson, AbsentPositionEqualsZeroPosition)
{
    QJsonObject json = toObject(ToJsonConverter<CameraSettings>::convert(sampleCamera()));
    json.remove("position");
    auto expected = sampleCamera();
    expected.position = RadarPosition{QGeoCoordinate(0, 0, 0), 0};
    EXPECT_EQ(FromJsonConverter<CameraSettings>::get(json), expected);
    json.insert("position", QJsonValue::Null);
    EXPECT_EQ(FromJsonConverter<CameraSettings>::get(json), expected);
}

class CameraSettingsJson : public ::testing::TestWithParam<EditCase>
{
};

TEST_P(CameraSettingsJson, ReadsOrFailsWithKeyPath)
{
    expectEditedRead<CameraSettings>(toObject(ToJsonConverter<CameraSettings>::convert(sampleCamera())), GetParam());
}

// Here streams may be absent or null, and a stream may be an empty object, but a value of the
// wrong type still fails. In streamNameNumber the empty stream at index 0 is accepted and the
// error names index 1. Null is not treated as absent everywhere: a null id is UnexpectedType, not
// MissingNode.
INSTANTIATE_TEST_SUITE_P(
    Edits, CameraSettingsJson,
    ::testing::Values(
        EditCase{"unchanged", [](QJsonObject&) {}, Error::None, ""},
        EditCase{"noStreams", [](QJsonObject& o) { o.remove("streams"); }, Error::None, ""},
        EditCase{"nullStreams", [](QJsonObject& o) { o.insert("streams", QJsonValue::Null); }, Error::None, ""},
        EditCase{"emptyStream", [](QJsonObject& o) { o.insert("streams", QJsonArray{QJsonObject{}}); }, Error::None,
                 ""},
        EditCase{"streamsObject", [](QJsonObject& o) { o.insert("streams", QJsonObject{}); }, Error::UnexpectedType,
                 "streams"},
        EditCase{"streamNameNumber",
                 [](QJsonObject& o) { o.insert("streams", QJsonArray{QJsonObject{}, QJsonObject{{"name", 1}}}); },
                 Error::UnexpectedType, "streams > 1 > name"},
        EditCase{"noAddress", [](QJsonObject& o) { o.remove("address"); }, Error::MissingNode, "address"},
        EditCase{"addressBadPort",
                 [](QJsonObject& o) { member(o, "address", [](QJsonObject& a) { a.insert("port", "80"); }); },
                 Error::UnexpectedType, "address > port"},
        EditCase{"noConnectionOn", [](QJsonObject& o) { o.remove("connection_on"); }, Error::MissingNode,
                 "connection_on"},
        EditCase{"noModel", [](QJsonObject& o) { o.remove("model"); }, Error::MissingNode, "model"},
        EditCase{"idNull", [](QJsonObject& o) { o.insert("id", QJsonValue::Null); }, Error::UnexpectedType, "id"},
        EditCase{"positionNoAzimuth",
                 [](QJsonObject& o) { member(o, "position", [](QJsonObject& p) { p.remove("azimuth"); }); },
                 Error::MissingNode, "position > azimuth"}));

TEST(CameraSettings, EqualityPerMember)
{
    const auto base = sampleCamera();
    // Covers nested values too: a stream's preview URL, the altitude going from 3 to 4, and a NaN
    // azimuth, which equals nothing.
    const std::vector<std::function<void(CameraSettings&)>> changes{
        [](CameraSettings& s) { s.streams.pop_back(); },
        [](CameraSettings& s) { s.streams[1].preview_url = QStringLiteral("x"); },
        [](CameraSettings& s) { s.address.host = QStringLiteral("10.0.0.10"); },
        [](CameraSettings& s) { s.connectionOn = false; },
        [](CameraSettings& s) { s.position.coordinate.setAltitude(4); },
        [](CameraSettings& s) { s.position.azimuth = std::numeric_limits<double>::quiet_NaN(); },
        [](CameraSettings& s) { s.model = QStringLiteral("PTZ-2"); },
        [](CameraSettings& s) { s.id = QStringLiteral("cam-2"); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i)
    {
        auto changed = base;
        changes[i](changed);
        EXPECT_NE(changed, base) << "change " << i;
    }
    // Two records built separately must be equal; without this check, a comparison that called all
    // records different would pass the loop above.
    EXPECT_EQ(sampleCamera(), base);
}

} // namespace
