/*
 * Checks how the archive's records are read from JSON and written back: recorded segments and
 * dates, stored and reported sources, the add-source request and the playlist request. For most
 * records a table of JSON texts goes through jsoncases::expectRead, which compares the kind of
 * error and the key path it carries, and plain tests then check values, defaults and round trips.
 * The records differ in what they tolerate: some read null or absent members as empty, others
 * refuse them. Time handling is checked across records, with a local time zone set on purpose.
 */
#include "core/archive/DatesInfoVsJson.h"
#include "core/archive/PlaylistSettingsVsJson.h"
#include "core/archive/SegmentsFilterVsJson.h"
#include "core/archive/SegmentsInfoVsJson.h"
#include "core/archive/SourceSettingsVsJson.h"
#include "core/archive/SourceSpecVsJson.h"
#include "core/archive/SourcesDataVsJson.h"

#include "testsupport/JsonCases.h"
#include "testsupport/LocalTimeZone.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

using jsoncases::Case;
using jsoncases::Error;
using namespace qel::archive::core;
namespace video = qel::video::backend::core;

namespace {

// toObject() gives an empty object for any other kind of value, so a converter that returns the
// wrong kind shows up as a failed comparison.
QJsonObject objectOf(const QJsonValue& value)
{
    return value.toObject();
}

// ---- recording intervals and dates

TEST(SegmentTypeQt, InternalAndDisplayTexts)
{
    using V = segments::TypeQt::Value;
    EXPECT_EQ(segments::TypeQt::toInternalString(V::BROADCAST).toStdString(), "BROADCAST");
    EXPECT_EQ(segments::TypeQt::toInternalString(V::VIDEO).toStdString(), "VIDEO");
    EXPECT_EQ(segments::TypeQt::toInternalString(V::TRACKS).toStdString(), "TRACKS");
    // 9 and -1 lie outside the enum and reach the fallback text, which is the same for both
    // functions.
    EXPECT_EQ(segments::TypeQt::toInternalString(static_cast<V>(9)).toStdString(), "Invalid value");
    EXPECT_EQ(segments::TypeQt::toDisplayString(V::VIDEO).toStdString(), "Video");
    EXPECT_EQ(segments::TypeQt::toDisplayString(V::TRACKS).toStdString(), "Tracks");
    EXPECT_EQ(segments::TypeQt::toDisplayString(V::BROADCAST).toStdString(), "Tracks");
    EXPECT_EQ(segments::TypeQt::toDisplayString(static_cast<V>(-1)).toStdString(), "Invalid value");
    // fromType() compiles only for an enum registered with Qt's meta-object system, and name()
    // gives the enum's own name without its scope.
    EXPECT_STREQ(QMetaEnum::fromType<V>().name(), "Value");
}

// The table below runs under the name "Objects/SegmentJson", so plain tests can use the suite name
// SegmentJson without clashing with this fixture.
class SegmentJson : public ::testing::TestWithParam<Case>
{
};

TEST_P(SegmentJson, ReadsOrFails)
{
    const auto& c = GetParam();
    // The value read is dropped: only success, or the error kind and key path, counts here. An
    // exception of a kind expectRead does not catch leaves it and fails the test.
    jsoncases::expectRead(c.json, c.error, c.keyPath,
                          [](const QJsonValue& value) { FromJsonConverter<SegmentsInfo>::get(value); });
}

// Paths join keys and zero-based indexes with " > ", so a bad type in the first segment is
// "segments > 0 > type". The list itself is required, and null counts as a wrong type, not as
// absent. The type has to be a number; its name "VIDEO" is refused. A time that cannot be parsed
// is a wrong value, whereas empty times are not what fails in the last row: the missing type is.
INSTANTIATE_TEST_SUITE_P(
    Objects, SegmentJson,
    ::testing::Values(Case{R"({"segments":[]})", Error::None, ""},
                      Case{R"({"segments":[{"type":1,"begin":"2024-03-01T10:00:00Z","end":"2024-03-01T11:00:00Z"}]})",
                           Error::None, ""},
                      Case{R"({})", Error::MissingNode, "segments"},
                      Case{R"({"segments":null})", Error::UnexpectedType, "segments"},
                      Case{R"({"segments":[{"type":"VIDEO","begin":"2024-03-01T10:00:00Z","end":"2024-03-01T11:00:00Z"}]})",
                           Error::UnexpectedType, "segments > 0 > type"},
                      Case{R"({"segments":[{"type":1,"end":"2024-03-01T11:00:00Z"}]})", Error::MissingNode,
                           "segments > 0 > begin"},
                      Case{R"({"segments":[{"type":1,"begin":"2024-03-01T10:00:00Z","end":"yesterday"}]})",
                           Error::UnexpectedValue, "segments > 0 > end"},
                      Case{R"({"segments":[{"begin":"","end":""}]})", Error::MissingNode, "segments > 0 > type"}));

TEST(SegmentJson, TypeNumberAndTimesAsStored)
{
    segments::Segment segment;
    segment.type = segments::Type::VIDEO;
    segment.begin = QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC);
    // The end has an offset of three hours on purpose: 12:30:15 at +03:00 is 09:30:15 in UTC, the
    // time expected after reading back.
    segment.end = QDateTime(QDate(2024, 3, 1), QTime(12, 30, 15), QTimeZone(3 * 3600));
    const QJsonObject json = objectOf(ToJsonConverter<segments::Segment>::convert(segment));
    // Segment times are written with their own offset and without milliseconds, unlike the
    // playlist times further down, which are turned into UTC.
    EXPECT_EQ(json, (QJsonObject{{"type", 1}, {"begin", "2024-03-01T10:00:00Z"}, {"end", "2024-03-01T12:30:15+03:00"}}));

    const auto back = FromJsonConverter<segments::Segment>::get(json);
    EXPECT_EQ(back.type, segments::Type::VIDEO);
    EXPECT_EQ(back.begin, segment.begin);
    // QDateTime compares instants, so this holds although the text was written at +03:00 and read
    // as UTC. The checks on the time spec and the clock time below are what show the conversion.
    EXPECT_EQ(back.end, segment.end);
    // the text's offset gives the same instant, read as UTC
    EXPECT_EQ(back.end.timeSpec(), Qt::UTC);
    EXPECT_EQ(back.end.time(), QTime(9, 30, 15));

    EXPECT_TRUE(FromJsonConverter<SegmentsInfo>::get(QJsonObject{{"segments", QJsonArray{}}}).segments.empty());
    // Empty texts are accepted for both times as long as the keys are there.
    EXPECT_EQ(FromJsonConverter<segments::Segment>::get(QJsonObject{{"type", 1}, {"begin", ""}, {"end", ""}}).type,
              segments::Type::VIDEO);

    SegmentsInfo info;
    info.segments = {segment, segment};
    // The two entries differ only in type, so the check after the round trip shows that each entry
    // keeps its own type and place.
    info.segments[1].type = segments::Type::TRACKS;
    const auto infoBack = FromJsonConverter<SegmentsInfo>::get(ToJsonConverter<SegmentsInfo>::convert(info));
    ASSERT_EQ(infoBack.segments.size(), 2u);
    EXPECT_EQ(infoBack.segments[1].type, segments::Type::TRACKS);
}

class SegmentsFilterJson : public ::testing::TestWithParam<Case>
{
};

// Required means that the key is there: an empty time text passes, a missing key does not.
TEST_P(SegmentsFilterJson, AllThreeRequired)
{
    const auto& c = GetParam();
    jsoncases::expectRead(c.json, c.error, c.keyPath,
                          [](const QJsonValue& value) { FromJsonConverter<SegmentsFilter>::get(value); });
}

INSTANTIATE_TEST_SUITE_P(
    Objects, SegmentsFilterJson,
    ::testing::Values(Case{R"({"device_id":"d1","begin":"2024-01-01T00:00:00Z","end":"2024-01-02T00:00:00Z"})",
                           Error::None, ""},
                      Case{R"({"device_id":"d1","begin":"","end":""})", Error::None, ""},
                      Case{R"({"begin":"2024-01-01T00:00:00Z","end":"2024-01-02T00:00:00Z"})", Error::MissingNode,
                           "device_id"},
                      Case{R"({"device_id":5,"begin":"2024-01-01T00:00:00Z","end":"2024-01-02T00:00:00Z"})",
                           Error::UnexpectedType, "device_id"},
                      Case{R"({"device_id":"d1","end":"2024-01-02T00:00:00Z"})", Error::MissingNode, "begin"},
                      Case{R"({"device_id":"d1","begin":"2024-01-01T00:00:00Z","end":1})", Error::UnexpectedType,
                           "end"},
                      Case{R"([])", Error::UnexpectedType, "<none>"}));

TEST(SegmentsFilterJson, RoundTrip)
{
    SegmentsFilter filter;
    filter.deviceId = QStringLiteral("dev-1");
    filter.begin = QDateTime(QDate(2024, 5, 1), QTime(0, 0), Qt::UTC);
    filter.end = QDateTime(QDate(2024, 5, 2), QTime(0, 0), Qt::UTC);
    const QJsonObject json = objectOf(ToJsonConverter<SegmentsFilter>::convert(filter));
    // The written keys are compared as a whole object, so an extra or renamed member fails too.
    // The device id is stored as "device_id".
    EXPECT_EQ(json, (QJsonObject{{"device_id", "dev-1"}, {"begin", "2024-05-01T00:00:00Z"}, {"end", "2024-05-02T00:00:00Z"}}));
    const auto back = FromJsonConverter<SegmentsFilter>::get(json);
    EXPECT_EQ(back.deviceId, filter.deviceId);
    EXPECT_EQ(back.begin, filter.begin);
    EXPECT_EQ(back.end, filter.end);
}

class DatesJson : public ::testing::TestWithParam<Case>
{
};

TEST_P(DatesJson, ReadsOrFails)
{
    const auto& c = GetParam();
    jsoncases::expectRead(c.json, c.error, c.keyPath,
                          [](const QJsonValue& value) { FromJsonConverter<DatesInfo>::get(value); });
}

// 2024 is a leap year, so 2024-02-29 is read, while 2024-02-30 is well formed but no real day and
// fails as a wrong value. As with segments, the type is a number and its name is refused.
INSTANTIATE_TEST_SUITE_P(Objects, DatesJson,
                         ::testing::Values(Case{R"({"dates":[{"type":0,"date":"2024-02-29"}]})", Error::None, ""},
                                           Case{R"({})", Error::MissingNode, "dates"},
                                           Case{R"({"dates":[{"type":0}]})", Error::MissingNode, "dates > 0 > date"},
                                           Case{R"({"dates":[{"date":"2024-02-29"}]})", Error::MissingNode,
                                                "dates > 0 > type"},
                                           Case{R"({"dates":[{"type":0,"date":"2024-02-30"}]})",
                                                Error::UnexpectedValue, "dates > 0 > date"},
                                           Case{R"({"dates":[{"type":"BROADCAST","date":"2024-02-29"}]})",
                                                Error::UnexpectedType, "dates > 0 > type"}));

TEST(DatesJson, RoundTrip)
{
    DatesInfo info;
    info.dates = {{segments::Type::BROADCAST, QDate(2024, 2, 29)}, {segments::Type::VIDEO, QDate(2023, 12, 31)}};
    const QJsonObject json = objectOf(ToJsonConverter<DatesInfo>::convert(info));
    // A date is written as year, month and day with no time, and VIDEO as the number 1.
    EXPECT_EQ(json.value("dates").toArray().at(1).toObject(), (QJsonObject{{"type", 1}, {"date", "2023-12-31"}}));
    const auto back = FromJsonConverter<DatesInfo>::get(json);
    ASSERT_EQ(back.dates.size(), 2u);
    EXPECT_EQ(back.dates[0].type, segments::Type::BROADCAST);
    EXPECT_EQ(back.dates[0].date, QDate(2024, 2, 29));
    EXPECT_EQ(back.dates[1].type, segments::Type::VIDEO);
}

// ---- stored sources

SourceSettings sampleSource()
{
    // Gives each compared field a value other than empty or zero, so that a member lost on the way
    // is noticed by expectSameSource. The name has non-ASCII bytes, so the round trip also covers
    // the conversion of UTF-8 text. The two ports differ, 8080 and 8081, which would show if http
    // and broadcast were swapped.
    SourceSettings source;
    source.id = QStringLiteral("src-1");
    source.name = "\xd0\x92\xd1\x8b\xd1\x88\xd0\xba\xd0\xb0 1";
    source.deviceId = QStringLiteral("dev-42");
    source.http = {QStringLiteral("10.0.0.7"), 8080};
    source.broadcast = {QStringLiteral("10.0.0.7"), 8081};
    SourceCameraStreamSettings stream;
    stream.stream.id = QStringLiteral("s1");
    stream.stream.name = "Main";
    stream.stream.type = video::StreamType::full_size;
    stream.rtsp.host = QStringLiteral("10.0.0.8");
    stream.rtsp.port = 554;
    stream.rtsp.path = QStringLiteral("ch1");
    stream.rtsp.login = QStringLiteral("viewer");
    stream.rtsp.password = QStringLiteral("pw");
    stream.rtsp.protocols = zef::gst::RtspProtocols::Tcp;
    source.streams.push_back(stream);
    return source;
}

// Compares field by field, so that a failure names the member that differs. A field added to
// SourceSettings goes unchecked until it is added here.
void expectSameSource(const SourceSettings& a, const SourceSettings& b)
{
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.deviceId, b.deviceId);
    EXPECT_EQ(a.http.host, b.http.host);
    EXPECT_EQ(a.http.port, b.http.port);
    EXPECT_EQ(a.broadcast.host, b.broadcast.host);
    EXPECT_EQ(a.broadcast.port, b.broadcast.port);
    // Has to stop here when the sizes differ, as the loop indexes both lists by the size of the
    // first. ASSERT_EQ leaves only this helper; the calling test goes on.
    ASSERT_EQ(a.streams.size(), b.streams.size());
    for (std::size_t i = 0; i < a.streams.size(); ++i)
    {
        EXPECT_EQ(a.streams[i].stream.id, b.streams[i].stream.id);
        EXPECT_EQ(a.streams[i].stream.name, b.streams[i].stream.name);
        EXPECT_EQ(a.streams[i].stream.type, b.streams[i].stream.type);
        EXPECT_EQ(a.streams[i].rtsp, b.streams[i].rtsp);
    }
}

TEST(SourceSettingsJson, EmptyObjectGivesEmptySourceWrittenWithAllKeys)
{
    // None of the members is required when a stored source is read, so an empty object gives empty
    // texts, port 0 and no streams.
    const auto source = FromJsonConverter<SourceSettings>::get(QJsonObject{});
    EXPECT_TRUE(source.id.isEmpty());
    EXPECT_TRUE(source.name.empty());
    EXPECT_TRUE(source.deviceId.isEmpty());
    EXPECT_TRUE(source.http.host.isEmpty());
    EXPECT_EQ(source.http.port, 0);
    EXPECT_TRUE(source.broadcast.host.isEmpty());
    EXPECT_EQ(source.broadcast.port, 0);
    EXPECT_TRUE(source.streams.empty());
    // An empty host with port 0 does not count as usable connection settings.
    EXPECT_FALSE(http::testConnectionSettings(source.http));

    const QJsonObject json = objectOf(ToJsonConverter<SourceSettings>::convert(source));
    // Writing puts in all six keys even when they are empty. QJsonObject::keys() returns them
    // sorted, so the expected list is alphabetical and says nothing about the order of writing.
    EXPECT_EQ(json.keys(), (QStringList{"broadcast", "device_id", "http", "id", "name", "streams"}));
}

TEST(SourceSettingsJson, RoundTripKeepsStreamsAndRtsp)
{
    const auto source = sampleSource();
    const QJsonObject json = objectOf(ToJsonConverter<SourceSettings>::convert(source));
    const QJsonObject stream = json.value("streams").toArray().at(0).toObject();
    EXPECT_EQ(stream.keys(), (QStringList{"rtsp", "stream"}));
    // The RTSP protocols are stored as text, not as a number.
    EXPECT_EQ(stream.value("rtsp").toObject().value("protocols").toString(), "tcp");
    EXPECT_EQ(json.value("http").toObject(), (QJsonObject{{"host", "10.0.0.7"}, {"port", 8080}}));
    expectSameSource(FromJsonConverter<SourceSettings>::get(json), source);

    // nulls read like absent members
    const auto nulls = FromJsonConverter<SourceSettings>::get(QJsonObject{
        {"id", QJsonValue::Null}, {"http", QJsonValue::Null}, {"streams", QJsonValue::Null}});
    // A null "http" gives the same result as a missing one, a default host and port. This holds
    // for the whole member only: an object that is there has to be complete, as the table below
    // shows.
    EXPECT_TRUE(nulls.id.isEmpty());
    EXPECT_EQ(nulls.http.port, 0);
    EXPECT_TRUE(nulls.streams.empty());
}

TEST(SourceCameraStreamJson, AbsentPartsGiveDefaults)
{
    // Runs the same checks on an empty object and on one with both members null, so the two have
    // to give equal defaults.
    for (const auto& json : {QJsonObject{}, QJsonObject{{"stream", QJsonValue::Null}, {"rtsp", QJsonValue::Null}}})
    {
        const auto settings = FromJsonConverter<SourceCameraStreamSettings>::get(json);
        EXPECT_TRUE(settings.stream.id.isEmpty());
        EXPECT_TRUE(settings.stream.name.empty());
        EXPECT_EQ(settings.stream.type, video::StreamType::full_size);
        EXPECT_TRUE(settings.rtsp.host.isEmpty());
        EXPECT_TRUE(settings.rtsp.path.isEmpty());
        EXPECT_TRUE(settings.rtsp.login.isEmpty());
        EXPECT_TRUE(settings.rtsp.password.isEmpty());
        EXPECT_EQ(settings.rtsp.port, 0);
        EXPECT_EQ(static_cast<int>(settings.rtsp.protocols), 6);
    }
}

class SourceSettingsJson : public ::testing::TestWithParam<Case>
{
};

TEST_P(SourceSettingsJson, NestedErrorsCarryTheRoad)
{
    const auto& c = GetParam();
    jsoncases::expectRead(c.json, c.error, c.keyPath, [](const QJsonValue& value) {
        // Reads the array under "sources" and not the object around it, so the paths in the table
        // start with the index of the source.
        FromJsonConverter<std::vector<SourceSettings>>::get(value.toObject().value("sources"));
    });
}

// An absent "http" is fine, but once it is there its port is required: "0 > http > port". Port
// 70000 is a number, but above 65535, so it is a wrong value and not a wrong type. In the third
// row two good sources come first, which gives the index 2 in "2 > device_id". The RTSP row has no
// password, and the path follows each level down to it. A source that is not an object at all is
// named by its index alone.
INSTANTIATE_TEST_SUITE_P(
    Files, SourceSettingsJson,
    ::testing::Values(Case{R"({"sources":[{},{"id":"a"}]})", Error::None, ""},
                      Case{R"({"sources":[{"http":{"host":"h"}}]})", Error::MissingNode, "0 > http > port"},
                      Case{R"({"sources":[{},{},{"device_id":7}]})", Error::UnexpectedType, "2 > device_id"},
                      Case{R"({"sources":[{"broadcast":{"host":"h","port":70000}}]})", Error::UnexpectedValue,
                           "0 > broadcast > port"},
                      Case{R"({"sources":[{"streams":[{"rtsp":{"port":554,"path":"p","login":"l"}}]}]})",
                           Error::MissingNode, "0 > streams > 0 > rtsp > password"},
                      Case{R"({"sources":[{"streams":[{"stream":{"id":1}}]}]})", Error::UnexpectedType,
                           "0 > streams > 0 > stream > id"},
                      Case{R"({"sources":[{"streams":{}}]})", Error::UnexpectedType, "0 > streams"},
                      Case{R"({"sources":[{"name":[]}]})", Error::UnexpectedType, "0 > name"},
                      Case{R"({"sources":[5]})", Error::UnexpectedType, "0"}));

// ---- reported sources

TEST(SourceDataJson, OptionalMembersAndRoundTrip)
{
    // All members of a reported source are optional as well, so an empty object is read without an
    // error.
    const auto empty = FromJsonConverter<SourceData>::get(QJsonObject{});
    EXPECT_TRUE(empty.id.isEmpty());
    EXPECT_TRUE(empty.name.empty());
    EXPECT_TRUE(empty.deviceId.isEmpty());
    EXPECT_TRUE(empty.host.empty());
    EXPECT_TRUE(empty.streams.empty());

    // A single member is enough; the others stay empty. This entry is used again below as the
    // second one in the list.
    const auto named = FromJsonConverter<SourceData>::get(QJsonObject{{"name", "North gate"}});
    EXPECT_EQ(named.name, "North gate");
    EXPECT_TRUE(named.id.isEmpty());

    SourceData data;
    data.id = QStringLiteral("src-2");
    data.name = "\xd0\xae\xd0\xb3";
    data.deviceId = QStringLiteral("dev-2");
    data.host = "10.1.1.1";
    video::StreamData stream;
    stream.id = QStringLiteral("s");
    stream.name = "preview";
    // A type other than full_size, which is what a camera stream gets when nothing is stored, so
    // that a type lost on the way would be noticed.
    stream.type = video::StreamType::preview;
    data.streams = {stream};

    SourcesData list;
    list.sources = {data, named};
    const QJsonObject json = objectOf(ToJsonConverter<SourcesData>::convert(list));
    // The keys come back sorted, so the list is alphabetical.
    EXPECT_EQ(json.value("sources").toArray().at(0).toObject().keys(),
              (QStringList{"device_id", "host", "id", "name", "streams"}));
    const auto back = FromJsonConverter<SourcesData>::get(json);
    // The size is asserted first because the lines below index into the list.
    ASSERT_EQ(back.sources.size(), 2u);
    EXPECT_EQ(back.sources[0].id, data.id);
    EXPECT_EQ(back.sources[0].name, data.name);
    EXPECT_EQ(back.sources[0].deviceId, data.deviceId);
    EXPECT_EQ(back.sources[0].host, data.host);
    ASSERT_EQ(back.sources[0].streams.size(), 1u);
    EXPECT_EQ(back.sources[0].streams[0].type, video::StreamType::preview);
    EXPECT_EQ(back.sources[1].name, "North gate");

    // An absent or null "sources" reads as an empty list, unlike "segments" and "dates", which
    // have to be there.
    EXPECT_TRUE(FromJsonConverter<SourcesData>::get(QJsonObject{}).sources.empty());
    EXPECT_TRUE(FromJsonConverter<SourcesData>::get(QJsonObject{{"sources", QJsonValue::Null}}).sources.empty());
}

class SourcesDataJson : public ::testing::TestWithParam<Case>
{
};

TEST_P(SourcesDataJson, ReadsOrFails)
{
    const auto& c = GetParam();
    jsoncases::expectRead(c.json, c.error, c.keyPath,
                          [](const QJsonValue& value) { FromJsonConverter<SourcesData>::get(value); });
}

// The first row pins a difference between members: a number in "host" is read without an error,
// while a number in "id" is a wrong type. An object in place of the list is refused, although null
// is accepted. In the fourth row the bad id is in the second source, so the path has index 1 and
// then goes on into its streams. The last row is a bare text, which fails at the root without a
// key.
INSTANTIATE_TEST_SUITE_P(Objects, SourcesDataJson,
                         ::testing::Values(Case{R"({"sources":[{"host":1}]})", Error::None, ""},
                                           Case{R"({"sources":{}})", Error::UnexpectedType, "sources"},
                                           Case{R"({"sources":[{"id":1}]})", Error::UnexpectedType, "sources > 0 > id"},
                                           Case{R"({"sources":[{},{"streams":[{"id":2}]}]})", Error::UnexpectedType,
                                                "sources > 1 > streams > 0 > id"},
                                           Case{R"("x")", Error::UnexpectedType, "<none>"}));

// ---- add-source request

class SourceSpecJson : public ::testing::TestWithParam<Case>
{
};

TEST_P(SourceSpecJson, ReadsOrFailsWithKeyPath)
{
    const auto& c = GetParam();
    jsoncases::expectRead(c.json, c.error, c.keyPath,
                          [](const QJsonValue& value) { FromJsonConverter<SourceSpec>::get(value); });
}

// Name, host and the login are required at each level down to "credentials > device > login",
// while the first row shows that the password may be left out. When it is there it has to be text,
// so 5 is a wrong type. A null host is also a wrong type here and not read as absent, as it would
// be in a stored source. Each row has one fault only, so the expected path does not depend on the
// order in which the members are read.
INSTANTIATE_TEST_SUITE_P(
    Objects, SourceSpecJson,
    ::testing::Values(Case{R"({"name":"n","host":"h","credentials":{"device":{"login":"admin"}}})", Error::None, ""},
                      Case{R"({"name":"n","host":"h"})", Error::MissingNode, "credentials"},
                      Case{R"({"name":"n","host":"h","credentials":{}})", Error::MissingNode, "credentials > device"},
                      Case{R"({"name":"n","host":"h","credentials":{"device":{}}})", Error::MissingNode,
                           "credentials > device > login"},
                      Case{R"({"name":"n","host":"h","credentials":{"device":{"login":"a","password":5}}})",
                           Error::UnexpectedType, "credentials > device > password"},
                      Case{R"({"name":"n","host":"h","credentials":{"device":"admin"}})", Error::UnexpectedType,
                           "credentials > device"},
                      Case{R"({"host":"h","credentials":{"device":{"login":"a"}}})", Error::MissingNode, "name"},
                      Case{R"({"name":1,"host":"h","credentials":{"device":{"login":"a"}}})", Error::UnexpectedType,
                           "name"},
                      Case{R"({"name":"n","host":null,"credentials":{"device":{"login":"a"}}})",
                           Error::UnexpectedType, "host"}));

TEST(SourceSpecJson, PasswordIsReadButNeverWritten)
{
    const QJsonObject request{{"name", "Gate"},
                              {"host", "10.0.0.3"},
                              {"credentials", QJsonObject{{"device", QJsonObject{{"login", "admin"}, {"password", "s3cret"}}}}}};
    const auto spec = FromJsonConverter<SourceSpec>::get(request);
    EXPECT_EQ(spec.name.toStdString(), "Gate");
    EXPECT_EQ(spec.host.toStdString(), "10.0.0.3");
    EXPECT_EQ(spec.credentials.device.login.toStdString(), "admin");
    EXPECT_EQ(spec.credentials.device.password.toStdString(), "s3cret");

    const QJsonObject written = objectOf(ToJsonConverter<SourceSpec>::convert(spec));
    // Comparing the whole object shows that the device holds the login and nothing else.
    EXPECT_EQ(written.value("credentials").toObject(), (QJsonObject{{"device", QJsonObject{{"login", "admin"}}}}));
    // Searches the complete written text, so the password would also be found under another key or
    // at another level.
    EXPECT_FALSE(QJsonDocument(written).toJson().contains("s3cret"));

    const auto withoutPassword = FromJsonConverter<SourceCredentials>::get(
        QJsonObject{{"device", QJsonObject{{"login", "admin"}, {"password", QJsonValue::Null}}}});
    // A null password reads like a missing one, although a number in its place is an error.
    EXPECT_TRUE(withoutPassword.device.password.isEmpty());
}

// ---- playlist request

struct PlaylistCase
{
    const char* json;
    Error error;
    const char* keyPath;
};

// GoogleTest prints a parameter with this operator, so a failed row is shown by its JSON. It has
// to be in the same namespace as PlaylistCase to be found.
std::ostream& operator<<(std::ostream& os, const PlaylistCase& c)
{
    return os << c.json;
}

class PlaylistSettingsJson : public ::testing::TestWithParam<PlaylistCase>
{
};

TEST_P(PlaylistSettingsJson, ReadsOrFailsWithKeyPath)
{
    const auto& c = GetParam();
    jsoncases::expectRead(c.json, c.error, c.keyPath,
                          [](const QJsonValue& value) { FromJsonConverter<PlaylistSettings>::get(value); });
}

INSTANTIATE_TEST_SUITE_P(
    Objects, PlaylistSettingsJson,
    ::testing::Values(
        PlaylistCase{R"({"host":"archive.local","port":8080,"deviceId":"d","streamId":"s","begin":"2024-01-01T10:00:00.000Z","end":"2024-01-01T11:00:00.000Z"})",
                     Error::None, ""},
        PlaylistCase{R"({"host":"10.0.0.1","port":1})", Error::None, ""},
        PlaylistCase{R"({"host":"[::1]","port":65535})", Error::None, ""},
        PlaylistCase{R"({"host":"[fe80::1:2]","port":80,"deviceId":null,"streamId":null})", Error::None, ""},
        PlaylistCase{R"({"host":"h","port":80,"begin":""})", Error::None, ""},
        PlaylistCase{R"({"host":"h","port":80,"begin":null})", Error::UnexpectedType, "begin"},
        PlaylistCase{R"({"host":"h","port":80,"end":"01/01/2024 10:00"})", Error::UnexpectedValue, "end"},
        PlaylistCase{R"({"host":"h","port":80,"deviceId":5})", Error::UnexpectedType, "deviceId"},
        PlaylistCase{R"({"host":"h","port":80,"streamId":[]})", Error::UnexpectedType, "streamId"},
        // the ids become folders and URL parts: one path component each
        PlaylistCase{R"({"host":"h","port":80,"deviceId":"dev-1.a","streamId":"..."})", Error::None, ""},
        PlaylistCase{R"({"host":"h","port":80,"deviceId":"a..b","streamId":"s_1 x"})", Error::None, ""},
        PlaylistCase{R"({"host":"h","port":80,"deviceId":""})", Error::UnexpectedValue, "deviceId"},
        PlaylistCase{R"({"host":"h","port":80,"deviceId":"."})", Error::UnexpectedValue, "deviceId"},
        PlaylistCase{R"({"host":"h","port":80,"deviceId":".."})", Error::UnexpectedValue, "deviceId"},
        PlaylistCase{R"({"host":"h","port":80,"deviceId":"../etc"})", Error::UnexpectedValue, "deviceId"},
        PlaylistCase{R"({"host":"h","port":80,"deviceId":"a/b"})", Error::UnexpectedValue, "deviceId"},
        PlaylistCase{R"({"host":"h","port":80,"deviceId":"/"})", Error::UnexpectedValue, "deviceId"},
        PlaylistCase{R"({"host":"h","port":80,"deviceId":"a\\b"})", Error::UnexpectedValue, "deviceId"},
        PlaylistCase{R"({"host":"h","port":80,"deviceId":"d\n#EXT-X-ENDLIST"})", Error::UnexpectedValue, "deviceId"},
        PlaylistCase{R"({"host":"h","port":80,"deviceId":"d\u0000"})", Error::UnexpectedValue, "deviceId"},
        PlaylistCase{R"({"host":"h","port":80,"deviceId":"d","streamId":""})", Error::UnexpectedValue, "streamId"},
        PlaylistCase{R"({"host":"h","port":80,"deviceId":"d","streamId":"."})", Error::UnexpectedValue, "streamId"},
        PlaylistCase{R"({"host":"h","port":80,"deviceId":"d","streamId":".."})", Error::UnexpectedValue, "streamId"},
        PlaylistCase{R"({"host":"h","port":80,"deviceId":"d","streamId":"s/../../x"})", Error::UnexpectedValue,
                     "streamId"},
        PlaylistCase{R"({"host":"h","port":80,"deviceId":"d","streamId":"..\\s"})", Error::UnexpectedValue, "streamId"},
        // a usable port is required
        PlaylistCase{R"({"host":"h"})", Error::MissingNode, "port"},
        PlaylistCase{R"({"host":"h","port":null})", Error::UnexpectedType, "port"},
        PlaylistCase{R"({"host":"h","port":0})", Error::UnexpectedValue, "port"},
        PlaylistCase{R"({"host":"h","port":65536})", Error::UnexpectedValue, "port"},
        PlaylistCase{R"({"host":"h","port":-8080})", Error::UnexpectedValue, "port"},
        PlaylistCase{R"({"host":"h","port":"80"})", Error::UnexpectedType, "port"},
        // the host goes into playlist lines and URLs
        PlaylistCase{R"({"port":80})", Error::MissingNode, "host"},
        PlaylistCase{R"({"host":"","port":80})", Error::UnexpectedValue, "host"},
        PlaylistCase{R"({"host":"evil.com/x?","port":80})", Error::UnexpectedValue, "host"},
        PlaylistCase{R"({"host":"h\n#EXT-X-ENDLIST","port":80})", Error::UnexpectedValue, "host"},
        PlaylistCase{R"({"host":"h\n","port":80})", Error::UnexpectedValue, "host"},
        PlaylistCase{R"({"host":"user@h","port":80})", Error::UnexpectedValue, "host"},
        PlaylistCase{R"({"host":"h:81","port":80})", Error::UnexpectedValue, "host"},
        PlaylistCase{R"({"host":"::1","port":80})", Error::UnexpectedValue, "host"},
        PlaylistCase{R"({"host":"[::1]]","port":80})", Error::UnexpectedValue, "host"},
        PlaylistCase{R"({"host":"[1.2.3.4]","port":80})", Error::UnexpectedValue, "host"},
        PlaylistCase{R"({"host":"[::g]","port":80})", Error::UnexpectedValue, "host"},
        PlaylistCase{R"({"host":"h\u00e9","port":80})", Error::UnexpectedValue, "host"},
        PlaylistCase{R"({"host":7,"port":80})", Error::UnexpectedType, "host"},
        PlaylistCase{R"([])", Error::UnexpectedType, "<none>"}));

TEST(PlaylistSettingsJson, TimesAreWrittenInUtcWithMilliseconds)
{
    PlaylistSettings settings;
    settings.host = QStringLiteral("archive.local");
    settings.port = 8080;
    settings.deviceId = QStringLiteral("dev");
    settings.streamId = QStringLiteral("s1");
    // 10:00 at three hours ahead is 07:00 in UTC, the begin expected in the text below.
    settings.begin = QDateTime(QDate(2024, 6, 1), QTime(10, 0), QTimeZone(3 * 3600));
    // The 250 milliseconds have to survive as ".250"; the begin shows that whole seconds are
    // written with ".000" as well.
    settings.end = QDateTime(QDate(2024, 6, 1), QTime(10, 30, 0, 250), Qt::UTC);

    const QJsonObject json = objectOf(ToJsonConverter<PlaylistSettings>::convert(settings));
    EXPECT_EQ(json, (QJsonObject{{"host", "archive.local"},
                                 {"port", 8080},
                                 {"deviceId", "dev"},
                                 {"streamId", "s1"},
                                 {"begin", "2024-06-01T07:00:00.000Z"},
                                 {"end", "2024-06-01T10:30:00.250Z"}}));

    const auto back = FromJsonConverter<PlaylistSettings>::get(json);
    EXPECT_EQ(back.host, settings.host);
    EXPECT_EQ(back.port, settings.port);
    EXPECT_EQ(back.deviceId, settings.deviceId);
    EXPECT_EQ(back.streamId, settings.streamId);
    // Compares instants: the original has a +03:00 offset and the value read back is in UTC, yet
    // both are the same moment.
    EXPECT_EQ(back.begin, settings.begin);
    EXPECT_EQ(back.end, settings.end);

    // the text's own offset gives the same instant, read as UTC
    const auto withOffset = FromJsonConverter<PlaylistSettings>::get(
        QJsonObject{{"host", "h"}, {"port", 80}, {"begin", "2024-06-01T10:00:00.000+03:00"}});
    EXPECT_EQ(withOffset.begin.timeSpec(), Qt::UTC);
    EXPECT_EQ(withOffset.begin, QDateTime(QDate(2024, 6, 1), QTime(7, 0), Qt::UTC));
}

// Times without an offset are UTC whatever the host's zone, also those that the local zone
// skips at its daylight-saving change (2026-03-08 02:30 does not exist in New York).
TEST(ArchiveRecordTimes, WithoutOffsetAreUtcInAnyLocalZone)
{
    // Set before any text is read. In New York it is five hours behind UTC on 1 March, so noon
    // taken as local time would come out as 17:00 UTC and fail the checks.
    const testsupport::LocalTimeZone zone("America/New_York");
    const QDateTime noon(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    // UTC has no daylight-saving change, so 02:30 exists here. A reader that went through local
    // time on the way could not keep it.
    const QDateTime inGap(QDate(2026, 3, 8), QTime(2, 30), Qt::UTC);

    const auto segment = FromJsonConverter<segments::Segment>::get(
        QJsonObject{{"type", 1}, {"begin", "2026-03-01T12:00:00"}, {"end", "2026-03-08T02:30:00"}});
    EXPECT_EQ(segment.begin, noon);
    // Checked apart from the instant, because two equal instants may still carry different time
    // specs.
    EXPECT_EQ(segment.begin.timeSpec(), Qt::UTC);
    EXPECT_EQ(segment.end, inGap);

    // The same two times again, as each record has its own converter and has to follow the rule by
    // itself.
    const auto filter = FromJsonConverter<SegmentsFilter>::get(
        QJsonObject{{"device_id", "d"}, {"begin", "2026-03-01T12:00:00"}, {"end", "2026-03-08T02:30:00"}});
    EXPECT_EQ(filter.begin, noon);
    EXPECT_EQ(filter.begin.timeSpec(), Qt::UTC);
    EXPECT_EQ(filter.end, inGap);

    // The playlist texts have milliseconds, the form in which this record writes its times.
    const auto playlist = FromJsonConverter<PlaylistSettings>::get(QJsonObject{
        {"host", "h"}, {"port", 80}, {"begin", "2026-03-01T12:00:00.000"}, {"end", "2026-03-08T02:30:00.000"}});
    EXPECT_EQ(playlist.begin, noon);
    EXPECT_EQ(playlist.begin.timeSpec(), Qt::UTC);
    EXPECT_EQ(playlist.end, inGap);
    // written back with the same UTC fields
    EXPECT_EQ(objectOf(ToJsonConverter<PlaylistSettings>::convert(playlist)).value("begin").toString(),
              QStringLiteral("2026-03-01T12:00:00.000Z"));
}

TEST(PlaylistSettingsJson, AbsentMembersStayEmpty)
{
    // Only host and port are required. An absent id stays empty, while an id given as an empty
    // text is refused by the table above, so an empty id after reading means that none was given.
    const auto settings = FromJsonConverter<PlaylistSettings>::get(QJsonObject{{"host", "h"}, {"port", 80}});
    EXPECT_TRUE(settings.deviceId.isEmpty());
    EXPECT_TRUE(settings.streamId.isEmpty());
    EXPECT_TRUE(settings.begin.isNull());
    EXPECT_TRUE(settings.end.isNull());
    // The default port is 0, which the reader refuses, so a port has to be set before written
    // settings can be read again.
    EXPECT_EQ(PlaylistSettings{}.port, 0);

    const QJsonObject json = objectOf(ToJsonConverter<PlaylistSettings>::convert(settings));
    // A time that is not set is written as an empty text, which the reader accepts for "begin".
    EXPECT_EQ(json.value("begin").toString(), "");
}

} // namespace
