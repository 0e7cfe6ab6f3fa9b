/*
 * Checks how the records of archive queries are read from JSON and written to it: track filters,
 * pages of tracks, single tracks, date queries, time zone ids, previews and bulk marks. The
 * reading checks are mostly tables whose rows pair a JSON text with either a check of the record
 * or the expected failure and the key path where it arises; runReadCase carries out a row. The
 * writing checks look at the JSON from json::toJson and then read it back through
 * FromJsonConverter to compare the values. Much of the detail lies in what absent, null and empty
 * values mean, which differs from record to record.
 */
#include "core/archive/TimeZoneIdVsJson.h"
#include "core/archive/TrackDatesFilterVsJson.h"
#include "core/archive/TrackDatesInfoVsJson.h"
#include "core/archive/TrackFilterVsJson.h"
#include "core/archive/TrackInfoVsJson.h"
#include "core/archive/TrackPreviewVsJson.h"
#include "core/archive/TracksConfirmationClassificationFilteredVsJson.h"
#include "core/archive/TracksInfoVsJson.h"
#include "json/JsonConverter.h"
#include "testsupport/JsonCases.h"

#include <QJsonObject>

#include <cstdlib>
#include <ctime>

using jsoncases::caseName;
using jsoncases::Failure;
using jsoncases::ReadCase;
using jsoncases::runReadCase;
using namespace qel::archive::core;
using namespace std::chrono_literals;
using qelcore::AlarmLevel;
using qelcore::ConfirmationMark;
using qelcore::DeviceUnitType;
using qelcore::ObjectClass;

namespace {

// The day is fixed to 6 May 2024, the day used in most of the JSON texts, so that utc(9) stands
// for 2024-05-06T09:00:00Z.
QDateTime utc(int h, int m = 0, int s = 0)
{
    return QDateTime(QDate(2024, 5, 6), QTime(h, m, s), Qt::UTC);
}

// Zone ids travel as Base64 text, so the tests build their JSON with this. "UTC", for example,
// becomes "VVRD".
std::string base64(const char* text)
{
    return QByteArray(text).toBase64().toStdString();
}

// A macro and not a constant, because the rows join it with neighbouring string literals at
// compile time. The zone is a triangle with its three corners listed once, without repeating the
// first at the end.
#define ZONE_AREA R"({"area":[{"latitude":1,"longitude":1},{"latitude":1,"longitude":2},{"latitude":2,"longitude":2}],"color":"#ff0000"})"

// ---- TrackFilter ----

void expectNoConditions(const TrackFilter& f)
{
    // Leaves out offset and count on purpose: they are not conditions on a track, and an empty
    // filter does get values for them, which expectDefaultPaging checks.
    EXPECT_TRUE(f.deviceIds.empty());
    EXPECT_TRUE(f.objectClasses.empty());
    EXPECT_FALSE(f.minTimestamp.has_value());
    EXPECT_FALSE(f.maxTimestamp.has_value());
    EXPECT_FALSE(f.minPriorityScore.has_value());
    EXPECT_FALSE(f.maxPriorityScore.has_value());
    EXPECT_TRUE(f.alarmLevels.empty());
    EXPECT_FALSE(f.minAlarmEventsCount.has_value());
    EXPECT_TRUE(f.geoZones.empty());
    EXPECT_FALSE(f.minDuration.has_value());
    EXPECT_FALSE(f.maxDuration.has_value());
    EXPECT_TRUE(f.classificationSources.empty());
    EXPECT_FALSE(f.classificationCount.has_value());
    EXPECT_TRUE(f.confirmationMarks.empty());
}

void expectDefaultPaging(const TrackFilter& f)
{
    // These defaults apply only when neither key has a value. As soon as one of the two is given,
    // the other stays empty, as the rows CountAlone and OffsetAlone show.
    EXPECT_EQ(f.offset, std::optional<int>(0));
    EXPECT_EQ(f.count, std::optional<int>(200));
}

using FilterCase = ReadCase<TrackFilter>;
// Has no state of its own; it only ties the row type to a suite name so that the table below can
// be instantiated. The other fixtures for reading work the same way.
class TrackFilterRead : public ::testing::TestWithParam<FilterCase>
{
};
TEST_P(TrackFilterRead, ReadsOrFailsWithKeyPath)
{
    runReadCase(GetParam());
}
// In each row the name is followed by the JSON text, the expected failure, the key path and the
// check. Rows that fail have an empty check. The path joins keys and zero-based list positions
// with " > ", so "object_classes > 1" is the second class; it is null when the failure concerns
// the value as a whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackFilterRead,
    ::testing::Values(
        FilterCase{"EmptyObject", "{}", Failure::None, nullptr,
                   [](const TrackFilter& f) {
                       expectNoConditions(f);
                       expectDefaultPaging(f);
                   }},
        FilterCase{"EveryKeyNull",
                   R"({"device_ids":null,"object_classes":null,"min_timestamp":null,"max_timestamp":null,"min_priority_score":null,"max_priority_score":null,"alarm_levels":null,"min_alarm_events_count":null,"geo_zones":null,"offset":null,"count":null,"min_duration":null,"max_duration":null,"classification_sources":null,"classification_count":null,"confirmation_marks":null})",
                   Failure::None, nullptr,
                   [](const TrackFilter& f) {
                       // A null counts as an absent key for all of the filter's keys, so the
                       // result is that of an empty object, default paging included.
                       expectNoConditions(f);
                       expectDefaultPaging(f);
                   }},
        FilterCase{"CountAlone", R"({"count":50})", Failure::None, nullptr,
                   [](const TrackFilter& f) {
                       EXPECT_EQ(f.count, std::optional<int>(50));
                       // The default offset of 0 is not filled in here, since a given count
                       // switches off both defaults.
                       EXPECT_FALSE(f.offset.has_value());
                   }},
        FilterCase{"OffsetAlone", R"({"offset":10})", Failure::None, nullptr,
                   [](const TrackFilter& f) {
                       EXPECT_EQ(f.offset, std::optional<int>(10));
                       EXPECT_FALSE(f.count.has_value());
                   }},
        FilterCase{"CountTruncated", R"({"count":10.9,"offset":0})", Failure::None, nullptr,
                   [](const TrackFilter& f) { EXPECT_EQ(f.count, std::optional<int>(10)); }},
        FilterCase{"CountAsText", R"({"count":"5"})", Failure::UnexpectedType, "count", {}},
        FilterCase{"ScoreAsBool", R"({"min_priority_score":true})", Failure::UnexpectedType, "min_priority_score", {}},
        FilterCase{"TimeWithOffsetIsThatInstant", R"({"min_timestamp":"2024-05-06T12:00:00+03:00"})", Failure::None,
                   nullptr,
                   [](const TrackFilter& f) {
                       // 12:00 at three hours ahead of UTC is 09:00 UTC. The offset is used to
                       // find the instant and is not kept in the value.
                       ASSERT_TRUE(f.minTimestamp.has_value());
                       EXPECT_EQ(*f.minTimestamp, utc(9));
                       // Comparing two QDateTime values compares instants, so a value still held
                       // at +03:00 would pass the check above. The time spec and the clock reading
                       // show that it was really converted.
                       EXPECT_EQ(f.minTimestamp->timeSpec(), Qt::UTC);
                       EXPECT_EQ(f.minTimestamp->time(), QTime(9, 0));
                   }},
        FilterCase{"TimeWithZ", R"({"max_timestamp":"2024-05-06T12:00:00Z"})", Failure::None, nullptr,
                   [](const TrackFilter& f) {
                       EXPECT_EQ(f.maxTimestamp, std::optional<QDateTime>(utc(12)));
                       EXPECT_EQ(f.maxTimestamp->timeSpec(), Qt::UTC);
                   }},
        FilterCase{"TimeWithoutOffsetIsUtc", R"({"min_timestamp":"2024-05-06T12:00:00"})", Failure::None, nullptr,
                   [](const TrackFilter& f) {
                       // A time without an offset is taken as UTC, not as local time, so the
                       // result does not depend on the zone of the machine.
                       EXPECT_EQ(f.minTimestamp->timeSpec(), Qt::UTC);
                       EXPECT_EQ(f.minTimestamp->time(), QTime(12, 0));
                       EXPECT_EQ(*f.minTimestamp, utc(12));
                   }},
        FilterCase{"EmptyTimeIsAPresentNullBound", R"({"min_timestamp":""})", Failure::None, nullptr,
                   [](const TrackFilter& f) {
                       // An empty text is neither an error nor an absent bound: the optional holds
                       // a null QDateTime. Code that uses the bound has to test for null as well
                       // as for has_value().
                       ASSERT_TRUE(f.minTimestamp.has_value());
                       EXPECT_TRUE(f.minTimestamp->isNull());
                   }},
        FilterCase{"BadTime", R"({"min_timestamp":"noon"})", Failure::UnexpectedValue, "min_timestamp", {}},
        FilterCase{"TimeAsNumber", R"({"max_timestamp":5})", Failure::UnexpectedType, "max_timestamp", {}},
        FilterCase{"Durations", R"({"min_duration":{"seconds":30},"max_duration":{"seconds":86400}})", Failure::None,
                   nullptr,
                   [](const TrackFilter& f) {
                       EXPECT_EQ(f.minDuration, std::optional<std::chrono::seconds>(30s));
                       // 86400 seconds are one whole day.
                       EXPECT_EQ(f.maxDuration, std::optional<std::chrono::seconds>(86400s));
                   }},
        FilterCase{"DurationsTakenLeniently",
                   R"({"min_duration":{},"max_duration":30,"offset":1})", Failure::None, nullptr,
                   [](const TrackFilter& f) {
                       // Neither an object without seconds nor a bare number is an error; both
                       // mean that there is no bound. This is more lenient than for count, where a
                       // value of the wrong type fails.
                       EXPECT_FALSE(f.minDuration.has_value());
                       EXPECT_FALSE(f.maxDuration.has_value());
                   }},
        FilterCase{"DurationsThatAreNotWholeNumbersGiveZero",
                   R"({"min_duration":{"seconds":1.5},"max_duration":{"seconds":"30"}})", Failure::None, nullptr,
                   [](const TrackFilter& f) {
                       // Once the seconds key is there, a value that is not a whole number gives a
                       // present bound of zero, not an absent one: both 1.5 and the text "30" end
                       // up as 0s.
                       EXPECT_EQ(f.minDuration, std::optional<std::chrono::seconds>(0s));
                       EXPECT_EQ(f.maxDuration, std::optional<std::chrono::seconds>(0s));
                   }},
        FilterCase{"Enumerations",
                   R"({"object_classes":["DRONE",101],"alarm_levels":["HIGH",3],"classification_sources":["OPERATOR"],"classification_count":2,"confirmation_marks":["REJECTED",0],"min_alarm_events_count":4})",
                   Failure::None, nullptr,
                   [](const TrackFilter& f) {
                       // Names and numbers may be mixed within one list, and the order is kept.
                       // Here 101 is read as CAR, and in the lists below 3 as CRITICAL and 0 as
                       // UNPROCESSED.
                       EXPECT_EQ(f.objectClasses, (std::vector<ObjectClass::Value>{ObjectClass::DRONE, ObjectClass::CAR}));
                       EXPECT_EQ(f.alarmLevels, (std::vector<AlarmLevel::Value>{AlarmLevel::HIGH, AlarmLevel::CRITICAL}));
                       EXPECT_EQ(f.classificationSources, (std::vector<DeviceUnitType::Value>{DeviceUnitType::OPERATOR}));
                       EXPECT_EQ(f.classificationCount, std::optional<int>(2));
                       EXPECT_EQ(f.confirmationMarks,
                                 (std::vector<ConfirmationMark::Value>{ConfirmationMark::REJECTED,
                                                                       ConfirmationMark::UNPROCESSED}));
                       EXPECT_EQ(f.minAlarmEventsCount, std::optional<int>(4));
                   }},
        FilterCase{"UnknownClassKey", R"({"object_classes":["DRONE","BIRD"]})", Failure::StringParseFailed,
                   "object_classes > 1", {}},
        FilterCase{"ClassesNotAList", R"({"object_classes":"DRONE"})", Failure::UnexpectedType, "object_classes", {}},
        FilterCase{"DeviceIds", R"({"device_ids":["a","b"]})", Failure::None, nullptr,
                   [](const TrackFilter& f) {
                       EXPECT_EQ(f.deviceIds, (std::vector<QString>{QStringLiteral("a"), QStringLiteral("b")}));
                   }},
        FilterCase{"DeviceIdAsNumber", R"({"device_ids":["a",1]})", Failure::UnexpectedType, "device_ids > 1", {}},
        FilterCase{"GeoZones", R"({"geo_zones":[)" ZONE_AREA "," ZONE_AREA "]}", Failure::None, nullptr,
                   [](const TrackFilter& f) {
                       // Stops the check if the size is wrong, because the next lines access the
                       // second zone by index.
                       ASSERT_EQ(f.geoZones.size(), 2u);
                       EXPECT_EQ(f.geoZones[1].area().path().size(), 3);
                       EXPECT_EQ(f.geoZones[1].color(), QColor(Qt::red));
                   }},
        FilterCase{"ZoneWithoutArea", R"({"geo_zones":[{"color":"#ffffff"}]})", Failure::MissingNode,
                   "geo_zones > 0 > area", {}},
        FilterCase{"ZoneVertexWithoutLatitude",
                   R"({"geo_zones":[)" ZONE_AREA R"(,{"area":[{"latitude":1,"longitude":1},{"latitude":1,"longitude":2},{"longitude":2}],"color":"red"}]})",
                   Failure::MissingNode, "geo_zones > 1 > area > 2 > latitude", {}},
        FilterCase{"NotAnObject", "[]", Failure::UnexpectedType, nullptr, {}}),
    caseName<TrackFilter>);

// A UTC clock reading that the local zone skips is still read (not rejected as invalid local time).
TEST(TrackFilterTimeBounds, TimeInALocalDaylightSavingGapIsReadAsUtc)
{
    // The flag is kept apart from the value because TZ may be set but empty, and the restore below
    // has to tell that from not set at all.
    const QByteArray previous = qgetenv("TZ");
    const bool hadPrevious = qEnvironmentVariableIsSet("TZ");
    // In Berlin the clocks went from 02:00 straight to 03:00 on 31 March 2024, so 02:30 does not
    // exist there as local time. A reader that first took the text as local time would trip over
    // it.
    qputenv("TZ", "Europe/Berlin");
    // Makes the C library take up the changed variable; it may otherwise go on using the zone it
    // read before.
    tzset();

    const TrackFilter filter =
        FromJsonConverter<TrackFilter>::get(jsoncases::parse(R"({"min_timestamp":"2024-03-31T02:30:00"})"));

    // Restored before any assertion, since a failing ASSERT leaves the function and would keep the
    // Berlin zone for the tests that follow in this process.
    if (hadPrevious)
        qputenv("TZ", previous);
    else
        qunsetenv("TZ");
    tzset();

    ASSERT_TRUE(filter.minTimestamp.has_value());
    EXPECT_EQ(*filter.minTimestamp, QDateTime(QDate(2024, 3, 31), QTime(2, 30), Qt::UTC));
}

TEST(TrackFilterWrite, WritesEveryKeyWithNullsAndEmptyDurationsForAbsentValues)
{
    // A filter made in code has no offset and no count; 0 and 200 are set by the reader only. A
    // default filter that is written and read back therefore comes back with paging filled in.
    const QJsonObject written = json::toJson(TrackFilter{}).toObject();
    // The total is made up of the 8 null values, the 2 durations and the 6 lists checked below, so
    // a key that is added or dropped shows up here.
    EXPECT_EQ(written.size(), 16);
    for (const char* key : {"min_timestamp", "max_timestamp", "min_priority_score", "max_priority_score",
                            "min_alarm_events_count", "offset", "count", "classification_count"}) {
        EXPECT_TRUE(written.value(key).isNull()) << key;
    }
    // An absent duration is written as an empty object and not as null. The reader takes that as
    // no bound, so the absence survives the way there and back.
    EXPECT_EQ(jsoncases::compact(written.value("min_duration")), "{}");
    EXPECT_EQ(jsoncases::compact(written.value("max_duration")), "{}");
    for (const char* key : {"device_ids", "object_classes", "alarm_levels", "geo_zones", "classification_sources",
                            "confirmation_marks"}) {
        // Empty lists are written as [] and not as null, although the reader accepts both.
        EXPECT_EQ(jsoncases::compact(written.value(key)), "[]") << key;
    }
}

TEST(TrackFilterWrite, WritesBoundsInUtcAndReadsBackTheSameFilter)
{
    TrackFilter filter;
    filter.deviceIds = {QStringLiteral("dev-1")};
    filter.objectClasses = {ObjectClass::HUMAN};
    // Given at three hours ahead of UTC to show the conversion on writing: 12:00 becomes 09:00:00Z
    // in the text below.
    filter.minTimestamp = QDateTime(QDate(2024, 5, 6), QTime(12, 0), Qt::OffsetFromUTC, 3 * 3600);
    filter.maxTimestamp = utc(18, 30, 15);
    filter.minPriorityScore = 1;
    filter.maxPriorityScore = 9;
    filter.alarmLevels = {AlarmLevel::MEDIUM};
    filter.minAlarmEventsCount = 2;
    filter.geoZones = {qel::geo::core::BlankZone(
        QGeoPolygon({QGeoCoordinate(1, 1, 0), QGeoCoordinate(1, 2, 0), QGeoCoordinate(2, 2, 0)}), Qt::green)};
    filter.offset = 20;
    filter.count = 10;
    // maxDuration is left unset so that the filter holds one present and one absent duration, and
    // reading back must keep them apart.
    filter.minDuration = 90s;
    filter.classificationSources = {DeviceUnitType::CAMERA, DeviceUnitType::RADAR};
    filter.classificationCount = 3;
    filter.confirmationMarks = {ConfirmationMark::CONFIRMED};

    const QJsonObject written = json::toJson(filter).toObject();
    EXPECT_EQ(written.value("min_timestamp").toString().toStdString(), "2024-05-06T09:00:00Z");
    EXPECT_EQ(written.value("max_timestamp").toString().toStdString(), "2024-05-06T18:30:15Z");
    EXPECT_EQ(jsoncases::compact(written.value("min_duration")), R"({"seconds":90})");
    // Enumerations are written by name, even though the reader also takes their numbers.
    EXPECT_EQ(jsoncases::compact(written.value("object_classes")), R"(["HUMAN"])");
    EXPECT_EQ(jsoncases::compact(written.value("classification_sources")), R"(["CAMERA","RADAR"])");

    const TrackFilter back = FromJsonConverter<TrackFilter>::get(written);
    EXPECT_EQ(back.deviceIds, filter.deviceIds);
    EXPECT_EQ(back.objectClasses, filter.objectClasses);
    // Compared with the UTC time directly, as the original offset is not part of the written text.
    EXPECT_EQ(back.minTimestamp, std::optional<QDateTime>(utc(9)));
    EXPECT_EQ(back.maxTimestamp, filter.maxTimestamp);
    EXPECT_EQ(back.minPriorityScore, filter.minPriorityScore);
    EXPECT_EQ(back.maxPriorityScore, filter.maxPriorityScore);
    EXPECT_EQ(back.alarmLevels, filter.alarmLevels);
    EXPECT_EQ(back.minAlarmEventsCount, filter.minAlarmEventsCount);
    ASSERT_EQ(back.geoZones.size(), 1u);
    // Compares the corners of the outline, which also needs their order to be kept.
    EXPECT_EQ(back.geoZones[0].area().path(), filter.geoZones[0].area().path());
    EXPECT_EQ(back.offset, filter.offset);
    EXPECT_EQ(back.count, filter.count);
    EXPECT_EQ(back.minDuration, filter.minDuration);
    // Comes from the empty object written for the unset bound, and must not turn into a bound of
    // zero.
    EXPECT_FALSE(back.maxDuration.has_value());
    EXPECT_EQ(back.classificationSources, filter.classificationSources);
    EXPECT_EQ(back.classificationCount, filter.classificationCount);
    EXPECT_EQ(back.confirmationMarks, filter.confirmationMarks);
}

TEST(TrackFilterWrite, DurationsBeyondThe32BitRangeKeepTheirValue)
{
    TrackFilter filter;
    // Five billion is beyond even an unsigned 32-bit number, whose largest value is 4294967295.
    // Cut to 32 bits it would turn into 705032704.
    filter.maxDuration = std::chrono::seconds(5'000'000'000LL);
    const QJsonObject written = json::toJson(filter).toObject();
    EXPECT_EQ(jsoncases::compact(written.value("max_duration")), R"({"seconds":5000000000})");
    EXPECT_EQ(FromJsonConverter<TrackFilter>::get(written).maxDuration, filter.maxDuration);
}

// ---- TracksInfo ----

using TracksInfoCase = ReadCase<TracksInfo>;
class TracksInfoRead : public ::testing::TestWithParam<TracksInfoCase>
{
};
TEST_P(TracksInfoRead, ReadsOrFailsWithKeyPath)
{
    runReadCase(GetParam());
}
// Both keys are optional here, and null counts as absent. Once a key has a value its type is
// checked strictly, so a count given as text fails instead of being converted.
INSTANTIATE_TEST_SUITE_P(
    Cases, TracksInfoRead,
    ::testing::Values(
        TracksInfoCase{"EmptyObject", "{}", Failure::None, nullptr,
                       [](const TracksInfo& i) {
                           EXPECT_TRUE(i.tracks.isEmpty());
                           // A page without a count reports 0, so the reader gives no sign whether
                           // the count was missing or really zero.
                           EXPECT_EQ(i.allTracksCount, 0);
                       }},
        TracksInfoCase{"Nulls", R"({"tracks":null,"all_tracks_count":null})", Failure::None, nullptr,
                       [](const TracksInfo& i) {
                           EXPECT_TRUE(i.tracks.isEmpty());
                           EXPECT_EQ(i.allTracksCount, 0);
                       }},
        TracksInfoCase{"PageOfTwo", R"({"tracks":[{"object_class":"CAR"},{}],"all_tracks_count":40.7})", Failure::None,
                       nullptr,
                       [](const TracksInfo& i) {
                           // The second track is an empty object and still counts as a track, so
                           // none of a track's keys is required for it to be read.
                           ASSERT_EQ(i.tracks.size(), 2);
                           EXPECT_EQ(i.tracks[0].objectClass, ObjectClass::CAR);
                           // A fraction is cut off, not rounded: 40.7 gives 40.
                           EXPECT_EQ(i.allTracksCount, 40);
                       }},
        // A bad track fails the whole answer: no page with a count and no tracks.
        TracksInfoCase{"BadTrackIsThrown", R"({"all_tracks_count":5,"tracks":[{},{"object_class":"car"}]})",
                       Failure::StringParseFailed, "tracks > 1 > object_class", {}},
        TracksInfoCase{"CountAsText", R"({"all_tracks_count":"3"})", Failure::UnexpectedType, "all_tracks_count", {}},
        TracksInfoCase{"TracksNotAList", R"({"tracks":{}})", Failure::UnexpectedType, "tracks", {}},
        TracksInfoCase{"NotAnObject", R"("page")", Failure::UnexpectedType, nullptr, {}}),
    caseName<TracksInfo>);

TEST(TracksInfoWrite, WritesTracksAndCount)
{
    TracksInfo info;
    info.tracks.append(qelcore::Track{});
    info.tracks[0].id.unique = QStringLiteral("t1");
    info.allTracksCount = 17;
    const QJsonObject written = json::toJson(info).toObject();
    // QJsonObject returns its keys sorted, so the expected list is alphabetical and says nothing
    // about the order in which they were set.
    EXPECT_EQ(written.keys(), (QStringList{"all_tracks_count", "tracks"}));
    const TracksInfo back = FromJsonConverter<TracksInfo>::get(written);
    EXPECT_EQ(back.allTracksCount, 17);
    EXPECT_EQ(back.tracks, info.tracks);
}

// ---- TrackInfo ----

using TrackInfoCase = ReadCase<TrackInfo>;
class TrackInfoRead : public ::testing::TestWithParam<TrackInfoCase>
{
};
TEST_P(TrackInfoRead, ReadsOrFailsWithKeyPath)
{
    runReadCase(GetParam());
}
// Absent and null differ here, unlike in a filter: without the key the record simply has no track,
// whereas a null track fails with UnexpectedType. Failures inside the track carry the whole path,
// such as "track > points > 0 > coord".
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackInfoRead,
    ::testing::Values(
        TrackInfoCase{"EmptyObjectHasNoTrack", "{}", Failure::None, nullptr,
                      [](const TrackInfo& i) { EXPECT_FALSE(i.track.has_value()); }},
        TrackInfoCase{"Track", R"({"track":{"priority_score":3}})", Failure::None, nullptr,
                      [](const TrackInfo& i) {
                          ASSERT_TRUE(i.track.has_value());
                          EXPECT_EQ(i.track->priorityScore, 3.0);
                      }},
        TrackInfoCase{"NullTrack", R"({"track":null})", Failure::UnexpectedType, "track", {}},
        TrackInfoCase{"BadTrack", R"({"track":{"points":[{}]}})", Failure::MissingNode, "track > points > 0 > coord", {}},
        TrackInfoCase{"Null", "null", Failure::UnexpectedType, nullptr, {}}),
    caseName<TrackInfo>);

TEST(TrackInfoWrite, WritesNullWithoutATrack)
{
    // A record without a track is written as a bare null, not as an empty object. The reader
    // refuses null, as the row "Null" shows, so this form cannot be read back into a record.
    EXPECT_TRUE(json::toJson(TrackInfo{}).isNull());
    TrackInfo info;
    info.track = qelcore::Track{};
    info.track->objectClass = ObjectClass::SHIP;
    const QJsonValue written = json::toJson(info);
    ASSERT_TRUE(written.isObject());
    // With a track the form changes to an object whose single key is track.
    EXPECT_EQ(written.toObject().keys(), QStringList{"track"});
    EXPECT_EQ(FromJsonConverter<TrackInfo>::get(written).track, info.track);
}

// ---- TrackDatesFilter ----

using DatesFilterCase = ReadCase<TrackDatesFilter>;
class TrackDatesFilterRead : public ::testing::TestWithParam<DatesFilterCase>
{
};
TEST_P(TrackDatesFilterRead, ReadsOrFailsWithKeyPath)
{
    runReadCase(GetParam());
}

// Kept at namespace scope so that the c_str() pointers passed to the rows below stay valid for the
// whole test run.
const std::string berlin = R"({"device_id":"dev-1","time_zone":")" + base64("Europe/Berlin") + R"("})";
const std::string utcZone = R"({"time_zone":")" + base64("UTC") + R"("})";
const std::string offsetZone = R"({"time_zone":")" + base64("UTC+03:00") + R"("})";
// Valid Base64 of a well-formed name that is no zone, so the failure comes from looking up the id
// and not from decoding it.
const std::string unknownZone = R"({"time_zone":")" + base64("Mars/Olympus_Mons") + R"("})";
// Decodes to a relative path in place of an id, and must fail in the same way as an unknown zone.
const std::string pathZone = R"({"time_zone":")" + base64("../../../../etc/localtime") + R"("})";
const std::string emptyZone = R"({"time_zone":""})";

INSTANTIATE_TEST_SUITE_P(
    Cases, TrackDatesFilterRead,
    ::testing::Values(
        DatesFilterCase{"DeviceOnlyMeansUtc", R"({"device_id":"dev-1"})", Failure::None, nullptr,
                        [](const TrackDatesFilter& f) {
                            EXPECT_EQ(f.deviceId, QStringLiteral("dev-1"));
                            // The reader sets UTC when the key is absent or null. A filter made in
                            // code starts with the system's zone instead, so the two defaults must
                            // not be mixed up.
                            EXPECT_EQ(f.timeZone, QTimeZone::utc());
                        }},
        DatesFilterCase{"NullsMeanEmptyIdAndUtc", R"({"device_id":null,"time_zone":null})", Failure::None, nullptr,
                        [](const TrackDatesFilter& f) {
                            EXPECT_TRUE(f.deviceId.isEmpty());
                            EXPECT_EQ(f.timeZone, QTimeZone::utc());
                        }},
        DatesFilterCase{"NamedZone", berlin.c_str(), Failure::None, nullptr,
                        [](const TrackDatesFilter& f) {
                            if (!QTimeZone::isTimeZoneIdAvailable("Europe/Berlin"))
                                GTEST_SKIP() << "no time zone data on this machine";
                            EXPECT_TRUE(f.timeZone.isValid());
                            EXPECT_EQ(f.timeZone.id(), QByteArray("Europe/Berlin"));
                        }},
        DatesFilterCase{"UtcById", utcZone.c_str(), Failure::None, nullptr,
                        [](const TrackDatesFilter& f) { EXPECT_EQ(f.timeZone.id(), QByteArray("UTC")); }},
        DatesFilterCase{"OffsetZone", offsetZone.c_str(), Failure::None, nullptr,
                        [](const TrackDatesFilter& f) {
                            // The offset is asked for at the current time, which makes no
                            // difference for a zone with a fixed offset: it is 3 * 3600 = 10800
                            // seconds throughout.
                            EXPECT_EQ(f.timeZone.offsetFromUtc(QDateTime::currentDateTimeUtc()), 3 * 3600);
                        }},
        DatesFilterCase{"UnknownZone", unknownZone.c_str(), Failure::UnexpectedValue, "time_zone", {}},
        DatesFilterCase{"PathIsNoZone", pathZone.c_str(), Failure::UnexpectedValue, "time_zone", {}},
        DatesFilterCase{"EmptyZoneText", emptyZone.c_str(), Failure::UnexpectedValue, "time_zone", {}},
        DatesFilterCase{"ZoneAsNumber", R"({"time_zone":3})", Failure::UnexpectedType, "time_zone", {}},
        DatesFilterCase{"DeviceIdAsNumber", R"({"device_id":3})", Failure::UnexpectedType, "device_id", {}},
        DatesFilterCase{"NotAnObject", "[]", Failure::UnexpectedType, nullptr, {}}),
    caseName<TrackDatesFilter>);

TEST(TrackDatesFilterWrite, WritesTheZoneIdInBase64AndReadsItBack)
{
    TrackDatesFilter filter;
    filter.deviceId = QStringLiteral("dev-7");
    // The half hour shows that the id is kept in full, minutes included, and not reduced to whole
    // hours.
    filter.timeZone = QTimeZone(QByteArrayLiteral("UTC+05:30"));
    const QJsonObject written = json::toJson(filter).toObject();
    // Compares with the encoding of the id itself, so the text written is the Base64 form of
    // "UTC+05:30" and not a name or a number of seconds.
    EXPECT_EQ(written.value("time_zone").toString().toStdString(), base64("UTC+05:30"));
    EXPECT_EQ(written.value("device_id").toString(), QStringLiteral("dev-7"));

    const TrackDatesFilter back = FromJsonConverter<TrackDatesFilter>::get(written);
    EXPECT_EQ(back.deviceId, filter.deviceId);
    EXPECT_EQ(back.timeZone, filter.timeZone);

    // The default of a filter made in code, in contrast to the UTC that the reader uses when no
    // zone is given.
    EXPECT_EQ(TrackDatesFilter{}.timeZone, QTimeZone::systemTimeZone());
}

// ---- TimeZoneId ----

// Only the ids the zone database lists: also a text QTimeZone would take (a path to a zone file, an id it finds as
// a file but does not list) is refused.
using ZoneIdCase = ReadCase<TimeZoneId>;
class TimeZoneIdRead : public ::testing::TestWithParam<ZoneIdCase>
{
};
TEST_P(TimeZoneIdRead, TakesListedIdsOnly)
{
    runReadCase(GetParam());
}

// The id is a JSON text on its own and not a key in an object. That is why quotes are put around
// the Base64, and why the failing rows below have no key path.
const std::string berlinId = "\"" + base64("Europe/Berlin") + "\"";
const std::string offsetId = "\"" + base64("UTC+05:30") + "\"";
const std::string zoneFileId = "\"" + base64("../../../../usr/share/zoneinfo/Europe/Berlin") + "\"";
// Stands for an id that exists as a zone file but is missing from the list of available ids; being
// found on disk is not enough.
const std::string unlistedFileId = "\"" + base64("Etc/GMT+3") + "\"";
// The first part of many listed ids, but not an id itself, so a match on the beginning of a name
// must not pass.
const std::string folderId = "\"" + base64("Europe") + "\"";

INSTANTIATE_TEST_SUITE_P(
    Cases, TimeZoneIdRead,
    ::testing::Values(
        ZoneIdCase{"Listed", berlinId.c_str(), Failure::None, nullptr,
                   [](const TimeZoneId& z) { EXPECT_EQ(z.id, QByteArray("Europe/Berlin")); }},
        ZoneIdCase{"ListedOffset", offsetId.c_str(), Failure::None, nullptr,
                   [](const TimeZoneId& z) { EXPECT_EQ(z.id, QByteArray("UTC+05:30")); }},
        ZoneIdCase{"PathToAZoneFile", zoneFileId.c_str(), Failure::UnexpectedValue, nullptr, {}},
        ZoneIdCase{"FileNotListed", unlistedFileId.c_str(), Failure::UnexpectedValue, nullptr, {}},
        ZoneIdCase{"Folder", folderId.c_str(), Failure::UnexpectedValue, nullptr, {}},
        ZoneIdCase{"Empty", R"("")", Failure::UnexpectedValue, nullptr, {}},
        ZoneIdCase{"Number", "3", Failure::UnexpectedType, nullptr, {}}),
    caseName<TimeZoneId>);

// ---- TrackDatesInfo ----

using DatesInfoCase = ReadCase<TrackDatesInfo>;
class TrackDatesInfoRead : public ::testing::TestWithParam<DatesInfoCase>
{
};
TEST_P(TrackDatesInfoRead, ReadsOrFailsWithKeyPath)
{
    runReadCase(GetParam());
}
// The dates key is required, unlike the tracks of a page: an empty object fails with MissingNode
// instead of giving an empty list. Dates are read in the form year-month-day only.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackDatesInfoRead,
    ::testing::Values(
        DatesInfoCase{"Dates", R"({"dates":["2024-05-06","2024-05-01",""]})", Failure::None, nullptr,
                      [](const TrackDatesInfo& i) {
                          ASSERT_EQ(i.dates.size(), 3u);
                          // The later date comes first in the text and stays first, so the reader
                          // does not sort.
                          EXPECT_EQ(i.dates[0], QDate(2024, 5, 6));
                          EXPECT_EQ(i.dates[1], QDate(2024, 5, 1));
                          // An empty text becomes a null date and keeps its place in the list, so
                          // code that goes through the dates has to expect null entries.
                          EXPECT_TRUE(i.dates[2].isNull());
                      }},
        DatesInfoCase{"NoDates", "{}", Failure::MissingNode, "dates", {}},
        DatesInfoCase{"DateInAnotherForm", R"({"dates":["2024-05-06","06.05.2024"]})", Failure::UnexpectedValue,
                      "dates > 1", {}},
        DatesInfoCase{"DateAsNumber", R"({"dates":[20240506]})", Failure::UnexpectedType, "dates > 0", {}}),
    caseName<TrackDatesInfo>);

TEST(TrackDatesInfoWrite, WritesIsoDatesInOrder)
{
    // The outer braces build the record and the inner ones its list of dates. The dates run
    // backwards across a year's end to show that writing keeps the order too.
    const TrackDatesInfo info{{QDate(2024, 5, 6), QDate(2023, 12, 31)}};
    EXPECT_EQ(jsoncases::compact(json::toJson(info)), R"({"dates":["2024-05-06","2023-12-31"]})");
    EXPECT_EQ(FromJsonConverter<TrackDatesInfo>::get(json::toJson(info)).dates, info.dates);
}

// ---- Previews ----

#define TRACK_ID R"({"source":1,"unique":"u","unit":"n","device":"d"})"

using PreviewCase = ReadCase<TracksPreview>;
class TracksPreviewRead : public ::testing::TestWithParam<PreviewCase>
{
};
TEST_P(TracksPreviewRead, ReadsOrFailsWithKeyPath)
{
    runReadCase(GetParam());
}
// The list, the image and the parts of the track id are required, and a missing one is reported
// with its full path. An empty list of previews is valid.
INSTANTIATE_TEST_SUITE_P(
    Cases, TracksPreviewRead,
    ::testing::Values(
        PreviewCase{"TwoPreviews",
                    R"({"previews":[{"track_id":)" TRACK_ID R"(,"preview":"iVBORw=="},{"track_id":)" TRACK_ID
                    R"(,"preview":"iV BO\nRw=="}]})",
                    Failure::None, nullptr,
                    [](const TracksPreview& p) {
                        ASSERT_EQ(p.previews.size(), 2u);
                        // "iVBORw==" decodes to four bytes, 0x89 followed by the letters PNG. The
                        // escape in the literal ends before the P, which is no hexadecimal digit.
                        EXPECT_EQ(p.previews[0].preview, QByteArray("\x89PNG"));
                        EXPECT_EQ(p.previews[1].preview, QByteArray("\x89PNG"));  // outside the alphabet: skipped
                        // The values stand in the order source, unique, unit, device, as the JSON
                        // of TRACK_ID shows.
                        EXPECT_EQ(p.previews[0].trackId, (qelcore::TrackId{1, "u", "n", "d"}));
                    }},
        PreviewCase{"Empty", R"({"previews":[]})", Failure::None, nullptr,
                    [](const TracksPreview& p) { EXPECT_TRUE(p.previews.empty()); }},
        PreviewCase{"NoPreviews", "{}", Failure::MissingNode, "previews", {}},
        PreviewCase{"NoImage", R"({"previews":[{"track_id":)" TRACK_ID "}]}", Failure::MissingNode,
                    "previews > 0 > preview", {}},
        PreviewCase{"ImageAsNumber", R"({"previews":[{"track_id":)" TRACK_ID R"(,"preview":5}]})",
                    Failure::UnexpectedType, "previews > 0 > preview", {}},
        PreviewCase{"IdWithoutUnique", R"({"previews":[{"track_id":{"source":1,"unit":"n","device":"d"},"preview":""}]})",
                    Failure::MissingNode, "previews > 0 > track_id > unique", {}}),
    caseName<TracksPreview>);

TEST(TrackPreviewJson, WritesBase64AndReadsTheSameBytesBack)
{
    // The length is given because the data contains a zero byte, at which a plain C string would
    // end after 8 bytes. The 0xff after it shows that nothing behind the zero is lost.
    const QByteArray image("\x89PNG\r\n\x1a\n\0\xff", 10);
    const TrackPreview preview{qelcore::TrackId{2, "u", "n", "d"}, image};
    const QJsonObject written = json::toJson(preview).toObject();
    EXPECT_EQ(written.value("preview").toString(), QString::fromLatin1(image.toBase64()));
    const TrackPreview back = FromJsonConverter<TrackPreview>::get(written);
    EXPECT_EQ(back.preview, image);
    EXPECT_EQ(back.trackId, preview.trackId);

    // The same preview twice: the list must keep both and not merge entries with equal track ids.
    const TracksPreview list{{preview, preview}};
    const QJsonObject listJson = json::toJson(list).toObject();
    EXPECT_EQ(listJson.value("previews").toArray().size(), 2);
    EXPECT_EQ(FromJsonConverter<TracksPreview>::get(listJson).previews.size(), 2u);
}

// ---- Bulk marks ----

using MarksCase = ReadCase<TracksConfirmationClassificationFiltered>;
class TracksConfirmationClassificationFilteredRead : public ::testing::TestWithParam<MarksCase>
{
};
TEST_P(TracksConfirmationClassificationFilteredRead, ReadsOrFailsWithKeyPath)
{
    runReadCase(GetParam());
}
// The filter and the mark are required, while the class may be absent or null. A mark may be a
// name or a number, but not a bool, and names must match in upper and lower case. A failure within
// the filter has "filters" put before its own path, as in "filters > count".
INSTANTIATE_TEST_SUITE_P(
    Cases, TracksConfirmationClassificationFilteredRead,
    ::testing::Values(
        MarksCase{"DefaultFilter", R"({"filters":{},"mark":"CONFIRMED"})", Failure::None, nullptr,
                  [](const TracksConfirmationClassificationFiltered& m) {
                      // An empty filter inside this record gets the same treatment as one on its
                      // own, including the default paging of 0 and 200.
                      expectNoConditions(m.filter);
                      expectDefaultPaging(m.filter);
                      EXPECT_EQ(m.mark, ConfirmationMark::CONFIRMED);
                      EXPECT_FALSE(m.objectClass.has_value());
                  }},
        MarksCase{"MarkAsNumberAndClass", R"({"filters":{"count":5},"mark":2,"object_class":"BOAT"})", Failure::None,
                  nullptr,
                  [](const TracksConfirmationClassificationFiltered& m) {
                      // The number 2 is read as REJECTED.
                      EXPECT_EQ(m.mark, ConfirmationMark::REJECTED);
                      EXPECT_EQ(m.objectClass, std::optional<ObjectClass::Value>(ObjectClass::BOAT));
                      EXPECT_EQ(m.filter.count, std::optional<int>(5));
                  }},
        MarksCase{"NullClass", R"({"filters":{},"mark":0,"object_class":null})", Failure::None, nullptr,
                  [](const TracksConfirmationClassificationFiltered& m) { EXPECT_FALSE(m.objectClass.has_value()); }},
        MarksCase{"NoMark", R"({"filters":{}})", Failure::MissingNode, "mark", {}},
        MarksCase{"MarkAsBool", R"({"filters":{},"mark":true})", Failure::UnexpectedType, "mark", {}},
        MarksCase{"MarkInLowerCase", R"({"filters":{},"mark":"confirmed"})", Failure::StringParseFailed, "mark", {}},
        MarksCase{"ClassInLowerCase", R"({"filters":{},"mark":1,"object_class":"boat"})", Failure::StringParseFailed,
                  "object_class", {}},
        MarksCase{"NoFilters", R"({"mark":1})", Failure::MissingNode, "filters", {}},
        MarksCase{"FiltersAsList", R"({"filters":[{}],"mark":1})", Failure::UnexpectedType, "filters", {}},
        MarksCase{"BadFilter", R"({"filters":{"count":"x"},"mark":1})", Failure::UnexpectedType, "filters > count", {}}),
    caseName<TracksConfirmationClassificationFiltered>);

TEST(TracksConfirmationClassificationFilteredWrite, WritesFilterMarkAndClass)
{
    TracksConfirmationClassificationFiltered marks;
    // Only count is set, so that offset is written as null and the last check can show what
    // becomes of it on reading.
    marks.filter.count = 3;
    marks.mark = ConfirmationMark::REJECTED;
    QJsonObject written = json::toJson(marks).toObject();
    // The class is written as null when it is not set, so the key is present either way.
    EXPECT_EQ(written.keys(), (QStringList{"filters", "mark", "object_class"}));
    EXPECT_EQ(written.value("mark").toString(), QStringLiteral("REJECTED"));
    EXPECT_TRUE(written.value("object_class").isNull());
    EXPECT_EQ(written.value("filters").toObject().value("count").toInt(), 3);

    // The same record is written again with a class, so that the name takes the place of the null
    // and the result can be read back in full.
    marks.objectClass = ObjectClass::FALSE_ALARM;
    written = json::toJson(marks).toObject();
    EXPECT_EQ(written.value("object_class").toString(), QStringLiteral("FALSE_ALARM"));
    const auto back = FromJsonConverter<TracksConfirmationClassificationFiltered>::get(written);
    EXPECT_EQ(back.objectClass, marks.objectClass);
    EXPECT_EQ(back.mark, marks.mark);
    EXPECT_EQ(back.filter.count, std::optional<int>(3));
    // The null offset stays empty and does not become 0, because the count of 3 keeps the default
    // paging from being applied.
    EXPECT_FALSE(back.filter.offset.has_value());
}

} // namespace
