/*
 * Compares the archive's compact JSON writer, and its check for text that is compact already, with
 * Qt's output as the reference. The number and document tests pass one object through both written
 * and qtCompact and demand equal text. The tests of received text go through kept, which returns
 * the input where the check accepts it and otherwise writes the parsed object. Random input comes
 * from generators with fixed seeds, handed on by reference, so each draw shifts whatever is drawn
 * after it.
 */
#include "archivecore/broadcastmessage/CompactJson.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>

namespace compact_json_test {

using qel::archive::broadcastmessage::appendCompactJson;
using qel::archive::broadcastmessage::isCompactJson;

// What the archive has always stored: Qt's own compact text of the object.
std::string qtCompact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

std::string written(const QJsonObject& object)
{
    std::string text;
    appendCompactJson(object, text);
    return text;
}

double fromBits(std::uint64_t bits)
{
    double value = 0;
    // Copying the bytes is the defined way to reinterpret them; reading through a cast pointer
    // would break the aliasing rules. The result may be an infinity or a NaN.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Numbers of every kind a feed may carry, each as Qt writes it: the limits, the edges of each notation,
// random bit patterns and random decimals of any length and exponent, as parsed and as computed.
TEST(CompactJson, WritesEveryNumberAsQtDoes)
{
    // 0.99999e-4 and 1.00001e-4 lie on either side of 1e-4. From 2^53 = 9007199254740992 on,
    // doubles no longer hold odd integers, so the next one is 9007199254740994. The literal
    // 9223372036854775807.0 rounds up to 2^63, one more than a signed 64-bit integer holds, and
    // 18446744073709549568 is the largest double below 2^64.
    const double edges[] = {0.0,
                            -0.0,
                            1.0,
                            -1.0,
                            0.1,
                            1e-4,
                            0.99999e-4,
                            1.00001e-4,
                            1e-5,
                            1e15,
                            1e15 - 0.5,
                            1e15 + 0.5,
                            999999999999999.9,
                            9007199254740991.0,
                            9007199254740992.0,
                            9007199254740994.0,
                            -9007199254740992.0,
                            9223372036854775807.0,
                            -9223372036854775808.0,
                            18446744073709549568.0,
                            18446744073709551616.0,
                            1e21,
                            1e300,
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::denorm_min(),
                            -std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
    for (const double value : edges) {
        const QJsonObject object{{"n", value}};
        // The texts are compared rather than the numbers, because a NaN does not equal even itself
        // and 0.0 equals -0.0.
        ASSERT_EQ(written(object), qtCompact(object)) << value;
    }
    std::mt19937_64 random(20240501);
    for (int i = 0; i < 100000; ++i) {
        const QJsonObject object{{"n", fromBits(random())}};
        ASSERT_EQ(written(object), qtCompact(object));
    }
    std::uniform_int_distribution<int> digitCount(1, 19);
    std::uniform_int_distribution<int> exponent(-24, 24);
    for (int i = 0; i < 100000; ++i) {
        std::string number = random() % 2 == 0 ? "-" : "";
        const int digits = digitCount(random);
        for (int d = 0; d < digits; ++d) {
            number.push_back(static_cast<char>('0' + random() % 10));
        }
        number += "e" + std::to_string(exponent(random));
        const QJsonObject parsed = QJsonDocument::fromJson(QByteArray("{\"n\":") + number.c_str() + "}").object();
        ASSERT_EQ(written(parsed), qtCompact(parsed)) << number;
        // strtod also takes leading zeros, which JSON forbids. For a number such as 007e3 the
        // parse above yields an empty object, while this value of 7000 still puts the number to
        // the test.
        const QJsonObject computed{{"n", std::strtod(number.c_str(), nullptr)}};
        ASSERT_EQ(written(computed), qtCompact(computed)) << number;
    }
}

QString randomString(std::mt19937_64& random)
{
    QString text;
    const int length = static_cast<int>(random() % 10);
    for (int i = 0; i < length; ++i) {
        // The cases differ in how a character is encoded: ASCII with control characters, quote and
        // backslash; 0x80 to 0x7ff, two bytes in UTF-8; 0xd800 to 0xdfff, surrogates that pair up
        // only when a high one happens to precede a low one; any code unit; a plain word.
        switch (random() % 5) {
        case 0:
            text.append(QChar(static_cast<char16_t>(random() % 0x80)));
            break;
        case 1:
            text.append(QChar(static_cast<char16_t>(0x80 + random() % 0x780)));
            break;
        case 2:
            text.append(QChar(static_cast<char16_t>(0xd800 + random() % 0x800)));
            break;
        case 3:
            text.append(QChar(static_cast<char16_t>(random() % 0x10000)));
            break;
        default:
            text.append(QLatin1String("type"));
            break;
        }
    }
    return text;
}

QJsonValue randomValue(std::mt19937_64& random, int depth);

QJsonObject randomObject(std::mt19937_64& random, int depth)
{
    QJsonObject object;
    const int members = static_cast<int>(random() % 6);
    for (int i = 0; i < members; ++i) {
        // A key drawn twice replaces the earlier value, so the object may hold fewer members than
        // were drawn. The compiler chooses which argument is evaluated first, so one seed can
        // build different documents under different compilers.
        object.insert(randomString(random), randomValue(random, depth + 1));
    }
    return object;
}

QJsonValue randomValue(std::mt19937_64& random, int depth)
{
    // From depth 4 on the remainder stops at 5, which rules out arrays and objects and ends the
    // recursion. The members of an object built at depth 0 are at depth 1, so at most three levels
    // of containers nest inside it.
    switch (random() % (depth < 4 ? 8 : 6)) {
    case 0:
        return QJsonValue();
    case 1:
        return random() % 2 == 0;
    case 2:
        // The random shift yields integers of every size instead of mostly huge ones: a shift by
        // 60 leaves -8 to 7, a shift by 0 all 64 bits, which the conversion to double then rounds.
        return static_cast<double>(static_cast<std::int64_t>(random()) >> (random() % 64));
    case 3:
        return static_cast<double>(random() % 100000) / 1000.0;
    case 4:
        return fromBits(random());
    case 5:
        return randomString(random);
    case 6: {
        QJsonArray array;
        const int elements = static_cast<int>(random() % 5);
        for (int i = 0; i < elements; ++i) {
            array.append(randomValue(random, depth + 1));
        }
        return array;
    }
    default:
        return randomObject(random, depth);
    }
}

// Strings of any UTF-16 (lone surrogates, control characters, quotes, backslashes) as keys and values,
// nested arrays and objects, built and as parsed back from Qt's indented text.
TEST(CompactJson, WritesEveryDocumentAsQtDoes)
{
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        const QJsonObject built = randomObject(random, 0);
        ASSERT_EQ(written(built), qtCompact(built));
        const QJsonObject parsed = QJsonDocument::fromJson(QJsonDocument(built).toJson(QJsonDocument::Indented)).object();
        ASSERT_EQ(written(parsed), qtCompact(parsed));
    }
}

// What the collector keeps for a received text: the text itself when it is taken as compact, else the writer's.
std::string kept(const QByteArray& text, const QJsonObject& parsed)
{
    return isCompactJson(text.constData(), static_cast<std::size_t>(text.size())) ? text.toStdString()
                                                                                   : written(parsed);
}

struct KeptCase
{
    const char* name;
    const char* text;
    bool compact;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of KeptCase; without it a failure would show the raw bytes of the struct.
void PrintTo(const KeptCase& c, std::ostream* os)
{
    *os << c.name;
}

class CompactText : public ::testing::TestWithParam<KeptCase>
{
};

// A text is taken as it came only where Qt would write exactly it; what the archive keeps is Qt's text either way.
TEST_P(CompactText, IsTakenOnlyWhereQtWritesExactlyIt)
{
    const QByteArray text(GetParam().text);
    EXPECT_EQ(isCompactJson(text.constData(), static_cast<std::size_t>(text.size())), GetParam().compact);
    QJsonParseError error{};
    const QJsonObject parsed = QJsonDocument::fromJson(text, &error).object();
    // After a parse error parsed would be empty, and a refused text would then pass with {} on
    // both sides.
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    EXPECT_EQ(kept(text, parsed), qtCompact(parsed));
}

// Keys are ordered by code unit, so 10 comes before 9 and B before _ before a, and a key precedes
// longer ones that begin with it. NotShortest is refused because 0.10000000000000001 parses to the
// same double as 0.1. For the array, object() is empty, hence {} from both writers. The name field
// becomes part of the test name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, CompactText,
    ::testing::Values(KeptCase{"Plain", R"({"a":1,"b":"x","c":[true,false,null,{}],"d":{"e":[]}})", true},
                      KeptCase{"Fractions", R"({"a":55.7502,"b":-0.125,"c":0.0001,"d":37.611399999999996})", true},
                      KeptCase{"KeysInQtsOrder", R"({"":1,"10":2,"9":3,"B":4,"_":5,"a":6,"ab":7})", true},
                      KeptCase{"QtsEscapes", R"({"a":"\"\\\b\f\n\r\t\u0000\u001f"})", true},
                      KeptCase{"DeleteAsItIs", "{\"a\":\"\x7f\"}", true},
                      KeptCase{"DeleteEscaped", R"({"a":"\u007f"})", false},
                      KeptCase{"Blank", R"({"a": 1})", false},
                      KeptCase{"TrailingBlank", "{\"a\":1}\n", false},
                      KeptCase{"KeysOutOfOrder", R"({"b":1,"a":2})", false},
                      KeptCase{"PrefixAfterLonger", R"({"ab":1,"a":2})", false},
                      KeptCase{"RepeatedKey", R"({"a":1,"a":2})", false},
                      KeptCase{"EscapedKey", R"({"a\"":1})", false},
                      KeptCase{"SlashEscaped", R"({"a":"\/"})", false},
                      KeptCase{"LetterEscaped", R"({"a":"\u0041"})", false},
                      KeptCase{"ShortEscapeSpelledOut", R"({"a":"\u0008"})", false},
                      KeptCase{"UpperCaseHex", R"({"a":"\u001F"})", false},
                      KeptCase{"LoneSurrogate", R"({"a":"\ud800"})", false},
                      KeptCase{"BeyondAscii", "{\"a\":\"\xC3\xA9\"}", false},
                      KeptCase{"IntegralFraction", R"({"a":1.0})", false},
                      KeptCase{"TrailingZero", R"({"a":0.10})", false},
                      KeptCase{"NotShortest", R"({"a":0.10000000000000001})", false},
                      KeptCase{"Exponent", R"({"a":1e5})", false},
                      KeptCase{"MinusZero", R"({"a":-0})", false},
                      KeptCase{"LongInteger", R"({"a":1234567890123456})", false},
                      KeptCase{"SmallFraction", R"({"a":0.00001})", false},
                      KeptCase{"TopLevelArray", R"([1,2])", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Qt's compact texts of built documents are taken as they are wherever they hold only what the check knows, and
// whatever a text is (Qt's, or one a device wrote otherwise), the archive keeps Qt's text of what it parses to.
TEST(CompactJson, KeepsQtsTextOfEveryDocument)
{
    std::mt19937_64 random(11);
    // Counts the texts taken unchanged. Without the lower bound checked after the loop, a check
    // that refused everything would pass each comparison, as kept would then just use the writer.
    int taken = 0;
    for (int i = 0; i < 20000; ++i) {
        const QJsonObject built = randomObject(random, 0);
        const QByteArray compact = QJsonDocument(built).toJson(QJsonDocument::Compact);
        const QJsonObject parsed = QJsonDocument::fromJson(compact).object();
        ASSERT_EQ(kept(compact, parsed), qtCompact(parsed)) << compact.toStdString();
        taken += isCompactJson(compact.constData(), static_cast<std::size_t>(compact.size())) ? 1 : 0;
        const QByteArray indented = QJsonDocument(built).toJson(QJsonDocument::Indented);
        ASSERT_EQ(kept(indented, QJsonDocument::fromJson(indented).object()), qtCompact(parsed));
    }
    EXPECT_GT(taken, 1000);
    std::uniform_int_distribution<int> digitCount(1, 19);
    std::uniform_int_distribution<int> fractionDigits(0, 20);
    for (int i = 0; i < 100000; ++i) {
        std::string number = random() % 2 == 0 ? "-" : "";
        const int digits = digitCount(random);
        for (int d = 0; d < digits; ++d) {
            number.push_back(static_cast<char>('0' + random() % 10));
        }
        // With no fraction digits the point is left out too, as JSON requires a digit after it. Up
        // to 39 digits in all go far beyond the 17 that suffice to identify a double, so many of
        // these texts are not the shortest form.
        if (const int fraction = fractionDigits(random); fraction > 0) {
            number.push_back('.');
            for (int d = 0; d < fraction; ++d) {
                number.push_back(static_cast<char>('0' + random() % 10));
            }
        }
        const QByteArray text = QByteArray("{\"n\":") + number.c_str() + "}";
        QJsonParseError error{};
        const QJsonObject parsed = QJsonDocument::fromJson(text, &error).object();
        // Random digits may start with superfluous zeros, as in 007; the parser refuses such a
        // text and leaves no object to compare.
        if (error.error == QJsonParseError::NoError) {
            ASSERT_EQ(kept(text, parsed), qtCompact(parsed)) << number;
        }
        // strtod reads those numbers too: 007.50 becomes 7.5, and Qt's text for it has to come
        // back unchanged after being parsed and kept.
        const QByteArray qt = QJsonDocument(QJsonObject{{"n", std::strtod(number.c_str(), nullptr)}}).toJson(QJsonDocument::Compact);
        ASSERT_EQ(kept(qt, QJsonDocument::fromJson(qt).object()), qt.toStdString()) << number;
    }
}

TEST(CompactJson, AppendsToWhatTheBufferHolds)
{
    std::string text = "kept";
    // The member type is given before list but written after it, since a Qt object keeps its keys
    // sorted.
    appendCompactJson(QJsonObject{{"type", "x"}, {"list", QJsonArray{1, "two", QJsonObject{}}}}, text);
    EXPECT_EQ(text, R"(kept{"list":[1,"two",{}],"type":"x"})");
    text.clear();
    appendCompactJson(QJsonObject{}, text);
    EXPECT_EQ(text, "{}");
}

} // namespace compact_json_test
