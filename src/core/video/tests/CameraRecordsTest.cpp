/*
 * Checks how stream and camera records are read from JSON and written back. The table-driven tests
 * hand each row's JSON text, expected error and key path to jsoncases::expectRead, with a callback
 * that runs the converter under test. The round-trip tests build records in memory, convert them,
 * read the result back and compare field by field. Coverage goes from the type texts, through one
 * stream object, to the nested camera list. Each test builds its own data, so none depends on
 * another having run.
 */
#include "core/video/CamerasDataVsJson.h"

#include "testsupport/JsonCases.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

using jsoncases::Case;
using jsoncases::Error;
using namespace qel::video::backend::core;

namespace {

// The two directions fall back differently: a value outside the enum, such as 5, gives an empty
// text, while a text that matches nothing gives full_size.
TEST(StreamType, TextsAndExactMatch)
{
    EXPECT_EQ(StreamType::toString(StreamType::full_size), "full_size");
    EXPECT_EQ(StreamType::toString(StreamType::preview), "preview");
    EXPECT_EQ(StreamType::toString(static_cast<StreamType::Value>(5)), "");
    EXPECT_EQ(StreamType::fromString("preview"), StreamType::preview);
    EXPECT_EQ(StreamType::fromString("full_size"), StreamType::full_size);
    // Matching is case-sensitive and trims nothing, so " preview" with its leading space counts as
    // unknown, as does the digit "1".
    for (const char* text : {"PREVIEW", "Preview", "", " preview", "1"})
        EXPECT_EQ(StreamType::fromString(text), StreamType::full_size) << text;
}

// One row of the table. The last four fields are what a successful read must give; keyPath tells
// where a failing read stopped and is empty for rows with Error::None.
struct StreamCase
{
    const char* json;
    Error error;
    const char* keyPath;
    const char* id;
    const char* name;
    StreamType::Value type;
    const char* path;
};

// GoogleTest prints a parameter through this operator, so a failing row shows its JSON instead of
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const StreamCase& c)
{
    return os << c.json;
}

class RtspStreamJson : public ::testing::TestWithParam<StreamCase>
{
};

TEST_P(RtspStreamJson, ReadsStreamAndPath)
{
    const auto& c = GetParam();
    jsoncases::expectRead(c.json, c.error, c.keyPath, [&c](const QJsonValue& value) {
        const auto stream = FromJsonConverter<RtspStreamData>::get(value);
        // The id is a QString and is converted before it is compared with the row's text; name and
        // path are std::string and compare directly.
        EXPECT_EQ(stream.id.toStdString(), c.id);
        EXPECT_EQ(stream.name, c.name);
        EXPECT_EQ(stream.type, c.type);
        EXPECT_EQ(stream.path, c.path);
        // the plain stream reader reads the same object the same way
        const auto plain = FromJsonConverter<StreamData>::get(value);
        EXPECT_EQ(plain.id, stream.id);
        EXPECT_EQ(plain.name, stream.name);
        EXPECT_EQ(plain.type, stream.type);
    });
}

// Missing and null keys give empty texts and full_size. A number or bool is turned into text for
// name and path (7 gives "7"), but a numeric id is an error. For the type, a number falls back to
// full_size, while an object is an error.
INSTANTIATE_TEST_SUITE_P(
    Objects, RtspStreamJson,
    ::testing::Values(
        StreamCase{R"({"id":"s1","name":"Main","type":"preview","path":"live/1"})", Error::None, "", "s1", "Main",
                   StreamType::preview, "live/1"},
        StreamCase{R"({"id":"s1","name":"Main"})", Error::None, "", "s1", "Main", StreamType::full_size, ""},
        StreamCase{R"({"type":"PREVIEW"})", Error::None, "", "", "", StreamType::full_size, ""},
        StreamCase{R"({"type":"full_size"})", Error::None, "", "", "", StreamType::full_size, ""},
        StreamCase{R"({"type":1})", Error::None, "", "", "", StreamType::full_size, ""},
        StreamCase{R"({"type":null,"id":null,"name":null,"path":null})", Error::None, "", "", "",
                   StreamType::full_size, ""},
        StreamCase{R"({"name":7,"path":true})", Error::None, "", "", "7", StreamType::full_size, "true"},
        StreamCase{R"({"name":"\u041a\u0430\u043c"})", Error::None, "", "", "\xd0\x9a\xd0\xb0\xd0\xbc",
                   StreamType::full_size, ""},
        StreamCase{R"({"id":7})", Error::UnexpectedType, "id", "", "", StreamType::full_size, ""},
        StreamCase{R"({"name":[]})", Error::UnexpectedType, "name", "", "", StreamType::full_size, ""},
        // "type" is read before "id", "id" before "name"
        StreamCase{R"({"id":7,"type":{}})", Error::UnexpectedType, "type", "", "", StreamType::full_size, ""},
        StreamCase{R"({"id":7,"name":{}})", Error::UnexpectedType, "id", "", "", StreamType::full_size, ""},
        StreamCase{R"("s1")", Error::UnexpectedType, "<none>", "", "", StreamType::full_size, ""}));

// Both values are objects and so unreadable; that the error names "name" shows that path had not
// been read yet.
TEST(RtspStreamJson, PathIsReadLast)
{
    jsoncases::expectRead(R"({"name":{},"path":{}})", Error::UnexpectedType, "name", [](const QJsonValue& value) {
        FromJsonConverter<RtspStreamData>::get(value);
    });
}

TEST(RtspStreamJson, WriteAndReadBack)
{
    RtspStreamData stream;
    stream.id = QStringLiteral("7f");
    // Non-ASCII UTF-8 bytes, so the round trip also checks the conversion to QString and back.
    stream.name = "\xd0\x9a\xd0\xb0\xd0\xbc\xd0\xb5\xd1\x80\xd0\xb0";
    stream.type = StreamType::preview;
    stream.path = "ch1/sub";

    const QJsonValue json = ToJsonConverter<RtspStreamData>::convert(stream);
    // Whole objects are compared, so a surplus key fails the test as well as a missing or wrong
    // one.
    EXPECT_EQ(json.toObject(),
              (QJsonObject{{"id", "7f"}, {"name", QString::fromUtf8(stream.name.c_str())}, {"type", "preview"},
                           {"path", "ch1/sub"}}));
    const auto back = FromJsonConverter<RtspStreamData>::get(json);
    EXPECT_EQ(back.id, stream.id);
    EXPECT_EQ(back.name, stream.name);
    EXPECT_EQ(back.type, stream.type);
    EXPECT_EQ(back.path, stream.path);

    StreamData odd;
    odd.id = QStringLiteral("x");
    // The value 3 has no text: it is written as "", which matches no type on reading and so comes
    // back as full_size, not as 3.
    odd.type = static_cast<StreamType::Value>(3);
    const QJsonValue oddJson = ToJsonConverter<StreamData>::convert(odd);
    // The plain writer gives exactly three keys, without "path", and an unset name is written as
    // an empty text, not left out.
    EXPECT_EQ(oddJson.toObject(), (QJsonObject{{"id", "x"}, {"name", ""}, {"type", ""}}));
    EXPECT_EQ(FromJsonConverter<StreamData>::get(oddJson).type, StreamType::full_size);
}

class CamerasJson : public ::testing::TestWithParam<Case>
{
};

// Only the outcome counts here, so the record read is dropped. The key path runs from the
// outermost key inwards with zero-based array indexes: a bad id in the first stream of the third
// camera is "cameras > 2 > streams > 0 > id".
TEST_P(CamerasJson, FailsWithKeyPathFromOutside)
{
    const auto& c = GetParam();
    jsoncases::expectRead(c.json, c.error, c.keyPath,
                          [](const QJsonValue& value) { FromJsonConverter<CamerasData>::get(value); });
}

INSTANTIATE_TEST_SUITE_P(
    Objects, CamerasJson,
    ::testing::Values(Case{R"({})", Error::None, ""}, Case{R"({"cameras":null})", Error::None, ""},
                      Case{R"({"cameras":[{}]})", Error::None, ""},
                      Case{R"({"cameras":[{"id":7,"name":true}]})", Error::None, ""},
                      Case{R"({"cameras":{}})", Error::UnexpectedType, "cameras"},
                      Case{R"({"cameras":[1]})", Error::UnexpectedType, "cameras > 0"},
                      Case{R"({"cameras":[{},{},{"streams":[{"id":5}]}]})", Error::UnexpectedType,
                           "cameras > 2 > streams > 0 > id"},
                      Case{R"({"cameras":[{"streams":"s"}]})", Error::UnexpectedType, "cameras > 0 > streams"},
                      Case{R"({"cameras":[{"id":[]}]})", Error::UnexpectedType, "cameras > 0 > id"},
                      Case{R"([])", Error::UnexpectedType, "<none>"}));

TEST(CamerasJson, EmptyAndMissingListsAreEmpty)
{
    EXPECT_TRUE(FromJsonConverter<CamerasData>::get(QJsonObject{}).cameras.empty());
    EXPECT_TRUE(FromJsonConverter<CamerasData>::get(QJsonObject{{"cameras", QJsonValue::Null}}).cameras.empty());
    const auto camera = FromJsonConverter<CameraData>::get(QJsonObject{{"id", 7}, {"name", "Gate"}});
    EXPECT_EQ(camera.id, "7");
    EXPECT_EQ(camera.name, "Gate");
    EXPECT_TRUE(camera.streams.empty());
}

TEST(CamerasJson, WriteAndReadBackKeepsOrder)
{
    CamerasData data;
    for (int c = 0; c < 2; ++c)
    {
        CameraData camera;
        camera.id = "cam" + std::to_string(c);
        camera.name = "Camera " + std::to_string(c);
        for (int s = 0; s < 2; ++s)
        {
            RtspStreamData stream;
            // Camera 1 with stream 0 gives "s10"; the four ids differ, so a swapped stream or
            // camera would show up.
            stream.id = QStringLiteral("s%1%2").arg(c).arg(s);
            stream.name = "stream";
            // The second stream gets the type that is not the fallback, so a reader that ignored
            // the key would fail here.
            stream.type = s == 0 ? StreamType::full_size : StreamType::preview;
            stream.path = "p" + std::to_string(s);
            camera.streams.push_back(stream);
        }
        data.cameras.push_back(camera);
    }

    const QJsonValue json = ToJsonConverter<CamerasData>::convert(data);
    const QJsonObject first = json.toObject().value("cameras").toArray().at(0).toObject();
    // QJsonObject returns its keys sorted, so this checks which keys exist, not the order they
    // were written in.
    EXPECT_EQ(first.keys(), (QStringList{"id", "name", "streams"}));
    EXPECT_EQ(first.value("streams").toArray().at(1).toObject().value("type").toString(), "preview");

    const auto back = FromJsonConverter<CamerasData>::get(json);
    // ASSERT ends the test on a wrong size; with EXPECT the loop below could index past the end.
    ASSERT_EQ(back.cameras.size(), 2u);
    for (std::size_t c = 0; c < 2; ++c)
    {
        EXPECT_EQ(back.cameras[c].id, data.cameras[c].id);
        EXPECT_EQ(back.cameras[c].name, data.cameras[c].name);
        ASSERT_EQ(back.cameras[c].streams.size(), 2u);
        for (std::size_t s = 0; s < 2; ++s)
        {
            const auto& a = back.cameras[c].streams[s];
            const auto& b = data.cameras[c].streams[s];
            EXPECT_EQ(a.id, b.id);
            EXPECT_EQ(a.name, b.name);
            EXPECT_EQ(a.type, b.type);
            EXPECT_EQ(a.path, b.path);
        }
    }
}

} // namespace
