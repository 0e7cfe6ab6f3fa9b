/*
 * Checks the exception tree as handlers, log records and HTTP clients meet it. Parameterised cases
 * throw the classes through BOOST_THROW_EXCEPTION and note which base-class handlers take them.
 * Further tests read attached details back with boost::get_error_info, and the rest compare the
 * texts that logText(), what() and responseErrorMessage() make of them. Many expected texts spell
 * out Boost's diagnostic format and its order of details, so they depend on Boost as well as on
 * the classes.
 */
#include "qttypes/ExceptionText.h"
#include "qttypes/Strings.h"
#include "qttypes/Exceptions.h"

#include <gtest/gtest.h>

#include <QString>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

using namespace std::string_literals;

// Splits at line feeds and drops them. An empty line in the middle is kept, but a final line feed
// adds no entry: "a\n\nb\n" gives "a", "" and "b", and an empty text gives no lines.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            result.push_back(text.substr(start));
            break;
        }
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

// Which handlers take which class of the tree.
struct CatchCase
{
    const char* name;
    // Has to throw a fresh object at every call, since the test calls it seven times for one case.
    std::function<void()> raise;
    // The four flags stand for the intermediate bases. General needs none, because every case must
    // be caught by it.
    bool invalidJson;
    bool httpException;
    bool streamError;
    bool trackException;
};

void PrintTo(const CatchCase& c, std::ostream* os)
{
    *os << c.name;
}

// Makes a callable that default-constructs E at the throw. Boost throws a type derived from E, so
// handlers for E and its bases still match.
template <class E>
std::function<void()> raiser()
{
    return [] { BOOST_THROW_EXCEPTION(E()); };
}

class ExceptionTreeCatch : public ::testing::TestWithParam<CatchCase>
{
};

TEST_P(ExceptionTreeCatch, HandlersOfTheTreeTakeTheirSubclasses)
{
    const CatchCase& c = GetParam();

    // A handler takes a base class only where that base is unambiguous. Virtual inheritance leaves
    // one std::exception and one boost::exception in each object; with two of either, these checks
    // would fail.
    EXPECT_THROW(c.raise(), std::exception);
    EXPECT_THROW(c.raise(), boost::exception);
    EXPECT_THROW(c.raise(), exception::General);

    // The empty catch-all keeps an exception of another branch inside the test and leaves the flag
    // false.
    bool caught = false;
    try {
        c.raise();
    } catch (const exception::json::InvalidJson&) {
        caught = true;
    } catch (...) {
    }
    EXPECT_EQ(caught, c.invalidJson);

    // Thrown again for the next handler: a try block runs just one of its handlers, so a single
    // chain could not tell whether a later one would match too.
    caught = false;
    try {
        c.raise();
    } catch (const exception::http::Exception&) {
        caught = true;
    } catch (...) {
    }
    EXPECT_EQ(caught, c.httpException);

    caught = false;
    try {
        c.raise();
    } catch (const exception::StreamError&) {
        caught = true;
    } catch (...) {
    }
    EXPECT_EQ(caught, c.streamError);

    caught = false;
    try {
        c.raise();
    } catch (const exception::track::TrackException&) {
        caught = true;
    } catch (...) {
    }
    EXPECT_EQ(caught, c.trackException);
}

// The flags follow the field order: JSON, HTTP, stream, track. The name at the front becomes part
// of the test's name, so it must be unique and consist of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Classes, ExceptionTreeCatch,
    ::testing::Values(
        CatchCase{"InvalidValue", raiser<exception::InvalidValue>(), false, false, false, false},
        CatchCase{"NetworkError", raiser<exception::NetworkError>(), false, false, false, false},
        CatchCase{"MissingEntity", raiser<exception::MissingEntity>(), false, false, false, false},
        CatchCase{"DuplicateEntity", raiser<exception::DuplicateEntity>(), false, false, false, false},
        CatchCase{"StringParseFailed", [] { BOOST_THROW_EXCEPTION(exception::StringParseFailed<QString>("x")); },
                  false, false, false, false},
        CatchCase{"FileError", raiser<exception::FileError>(), false, false, true, false},
        CatchCase{"InvalidJson", raiser<exception::json::InvalidJson>(), true, false, false, false},
        CatchCase{"MissingNode", [] { BOOST_THROW_EXCEPTION(exception::json::MissingNode("k")); }, true, false, false,
                  false},
        CatchCase{"UnexpectedType", raiser<exception::json::UnexpectedType>(), true, false, false, false},
        CatchCase{"UnexpectedValue", raiser<exception::json::UnexpectedValue>(), true, false, false, false},
        CatchCase{"HttpException", raiser<exception::http::Exception>(), false, true, false, false},
        CatchCase{"UnsupportedMethod", raiser<exception::http::UnsupportedMethod>(), false, true, false, false},
        CatchCase{"OutOfRange", raiser<exception::track::OutOfRange>(), false, false, false, true},
        CatchCase{"InvalidId", raiser<exception::track::InvalidId>(), false, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExceptionDetails, MissingNodeCarriesItsKey)
{
    const exception::json::MissingNode missing(QStringLiteral("unique"));
    // The result points into the exception object and is null when the detail is absent, hence the
    // ASSERT before it is dereferenced.
    const QString* key = boost::get_error_info<exception::json::JsonKey>(missing);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(*key, QStringLiteral("unique"));
}

struct TypeTextCase
{
    QJsonValue::Type expected;
    QJsonValue::Type actual;
    const char* text;
};

class UnexpectedTypeText : public ::testing::TestWithParam<TypeTextCase>
{
};

// Goes through the constructor that takes two QJsonValue types, which turns both into names with
// toString() and delegates to the one that takes texts.
TEST_P(UnexpectedTypeText, NamesBothKinds)
{
    const exception::json::UnexpectedType error(GetParam().expected, GetParam().actual);
    const QString* text = boost::get_error_info<exception::json::JsonError>(error);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(*text, QString::fromUtf8(GetParam().text));
}

// Together the four cases reach all seven named branches of toString(), Object on both sides.
INSTANTIATE_TEST_SUITE_P(
    Kinds, UnexpectedTypeText,
    ::testing::Values(
        TypeTextCase{QJsonValue::String, QJsonValue::Double, "Expected QJsonValue::String, got QJsonValue::Double"},
        TypeTextCase{QJsonValue::Object, QJsonValue::Undefined,
                     "Expected QJsonValue::Object, got QJsonValue::Undefined"},
        TypeTextCase{QJsonValue::Null, QJsonValue::Bool, "Expected QJsonValue::Null, got QJsonValue::Bool"},
        TypeTextCase{QJsonValue::Array, QJsonValue::Object, "Expected QJsonValue::Array, got QJsonValue::Object"}));

TEST(ExceptionDetails, UnexpectedTypeSubstitutesOnce)
{
    // With two chained arg() calls the second would also replace the "%2" brought in by the first
    // and give "Expected acb, got c".
    const exception::json::UnexpectedType error(QStringLiteral("a%2b"), QStringLiteral("c"));
    EXPECT_EQ(*boost::get_error_info<exception::json::JsonError>(error), QStringLiteral("Expected a%2b, got c"));
}

TEST(ExceptionDetails, DefaultUnexpectedTypeHasNoText)
{
    const exception::json::UnexpectedType error;
    // The default constructor attaches nothing, so the lookup gives null and not an empty text.
    EXPECT_EQ(boost::get_error_info<exception::json::JsonError>(error), nullptr);
}

TEST(ExceptionDetails, TypeNamesOutsideTheTableAreNumbers)
{
    // 7 matches no case of the switch and falls through to QString::number(). Undefined lies apart
    // from the other enumerators but has a name of its own.
    EXPECT_EQ(exception::json::UnexpectedType::toString(static_cast<QJsonValue::Type>(7)), QStringLiteral("7"));
    EXPECT_EQ(exception::json::UnexpectedType::toString(QJsonValue::Undefined), QStringLiteral("QJsonValue::Undefined"));
}

TEST(ExceptionDetails, StringParseFailedCarriesTheTextAndShowsIt)
{
    try {
        BOOST_THROW_EXCEPTION(exception::StringParseFailed<QString>(QStringLiteral("bogus")));
    } catch (const exception::StringParseFailed<QString>& e) {
        // The constructor attaches error_info<stringValue_, Text>, which for QString is the same
        // type as StringValue; with another Text this lookup would find nothing.
        const QString* text = boost::get_error_info<exception::StringValue>(e);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(*text, QStringLiteral("bogus"));
        // The line feeds on both sides prove that the detail has a line to itself. Its value is
        // printed by the global operator<< for QString.
        EXPECT_NE(std::string(e.what()).find("\n[exception::stringValue_*] = bogus\n"), std::string::npos) << e.what();
    }
}

TEST(ExceptionDetails, AttachingAgainReplacesTheValue)
{
    exception::MissingEntity error;
    // Details are stored by their error_info type, so the second KeyInfo takes the place of the
    // first.
    error << exception::KeyInfo("first") << exception::KeyInfo("second");
    EXPECT_EQ(*boost::get_error_info<exception::KeyInfo>(error), "second");
}

TEST(ExceptionDetails, BothStatusFormsAreDistinct)
{
    exception::http::Exception error;
    error << exception::http::ResponseStatus(http::HttpCode::Forbidden);
    // The lookup key is the whole error_info type, tag and value type together. The shared tag
    // alone does not make the HttpCode detail readable as an int.
    EXPECT_EQ(boost::get_error_info<exception::http::ReceivedStatus>(error), nullptr);
    error << exception::http::ReceivedStatus(502);
    // Adding the int must leave the HttpCode in place, so both are read again.
    ASSERT_NE(boost::get_error_info<exception::http::ResponseStatus>(error), nullptr);
    EXPECT_EQ(*boost::get_error_info<exception::http::ResponseStatus>(error), http::HttpCode::Forbidden);
    EXPECT_EQ(*boost::get_error_info<exception::http::ReceivedStatus>(error), 502);
}

TEST(ExceptionDetails, HandlerAddsDetailAndRethrowsTheSameObject)
{
    try {
        try {
            BOOST_THROW_EXCEPTION(exception::json::UnexpectedValue()
                                  << exception::json::JsonValue(QStringLiteral("12a")));
        } catch (boost::exception& e) {
            // Caught by non-const reference, so the detail goes into the object in flight. The
            // bare throw passes on that object with its dynamic type, which is why the outer
            // handler still matches UnexpectedValue.
            e << exception::json::JsonKey(QStringLiteral("count"));
            throw;
        }
    } catch (const exception::json::UnexpectedValue& e) {
        EXPECT_EQ(*boost::get_error_info<exception::json::JsonKey>(e), QStringLiteral("count"));
        EXPECT_EQ(*boost::get_error_info<exception::json::JsonValue>(e), QStringLiteral("12a"));
        // The line recorded at the first throw survives the rethrow.
        EXPECT_NE(boost::get_error_info<boost::throw_line>(e), nullptr);
    }
}

// The log's form: one line, the type and the details, no source path.
TEST(ExceptionLogText, IsOneLineWithTypeAndDetailsWithoutTheLocation)
{
    try {
        // The line feed followed by a record-like prefix must come out as \x0a, or a value could
        // start a log line of its own.
        BOOST_THROW_EXCEPTION(exception::NetworkError() << exception::ValueInfo("Can't listen\n[FATAL] forged")
                                                        << exception::KeyInfo("key"));
    } catch (const std::exception& e) {
        const std::string text = exception::logText(e);
        EXPECT_EQ(text, "boost::wrapexcept<exception::NetworkError>; [exception::valueInfo_*] = Can't "
                        "listen\\x0a[FATAL] forged; [exception::keyInfo_*] = key")
            << text;
        EXPECT_EQ(text.find(__FILE__), std::string::npos);
    }
    // An exception from outside the tree gives its what() without a type name, but escaped all the
    // same.
    EXPECT_EQ(exception::logText(std::runtime_error("plain\nline")), "plain\\x0aline");
    // 5000 bytes are cut to 1024, and the three more are the dots that mark the cut: 1027.
    EXPECT_EQ(exception::logText(std::runtime_error(std::string(5000, 'x'))).size(),
              exception::maxLoggedErrorBytes + 3);
}

// A detail's value may be a device's text: as any such text in the log, its first 256 bytes, escaped.
TEST(ExceptionLogText, CutsEachDetailsValueAt256Bytes)
{
    // 10 bytes and 1000 more, well over the limit of 256 for one value but, with the rest of the
    // line, near the limit for the whole text.
    const std::string device = "x\n[FATAL] " + std::string(1000, 'y');
    try {
        BOOST_THROW_EXCEPTION(exception::NetworkError() << exception::ValueInfo(device) << exception::KeyInfo("key"));
    } catch (const std::exception& e) {
        const std::string text = exception::logText(e);
        // The value takes 262 characters: 256 source bytes, of which the line feed grows to four
        // characters, and three dots. The key after it shows that the value was cut by itself and
        // not the whole line.
        EXPECT_EQ(text, "boost::wrapexcept<exception::NetworkError>; [exception::valueInfo_*] = "
                            + strings::escapedForLog(device, strings::maxLoggedTextBytes)
                            + "; [exception::keyInfo_*] = key")
            << text;
    }
}

// what(): location line, dynamic type line, one line per detail in Boost's order.
TEST(ExceptionWhat, ListsLocationTypeAndDetailsInOrder)
{
    // Set on the source line where the throw macro starts, so that both see the same __LINE__.
    // Moving either to another line breaks the location check, hence the formatter is off there.
    int throwLine = 0;
    try {
        // clang-format off
        throwLine = __LINE__; BOOST_THROW_EXCEPTION(exception::http::Exception()
            << exception::KeyInfo("key") << exception::json::JsonKey(QStringLiteral("a > 0"))
            << exception::http::ResponseMessage("denied") << exception::http::ReceivedStatus(401)
            << exception::http::ResponseStatus(http::HttpCode::Unauthorized) << exception::ValueInfo("value"));
        // clang-format on
    } catch (const std::exception& e) {
        const auto text = lines(e.what());
        // Location, type and six details make eight lines. ASSERT ends the test here when there
        // are fewer, before the indexes below run past the end.
        ASSERT_EQ(text.size(), 8u) << e.what();
        const std::string location = __FILE__ + "("s + std::to_string(throwLine) + "): Throw in function ";
        // rfind() with position 0 can match at the start only, so this is a prefix check.
        EXPECT_EQ(text[0].rfind(location, 0), 0u) << text[0];
        EXPECT_NE(text[0].find("TestBody()"), std::string::npos) << text[0];
        EXPECT_EQ(text[1], "Dynamic exception type: boost::wrapexcept<exception::http::Exception>");
        // The order is Boost's and not that of attaching: KeyInfo was attached first and comes
        // last, ValueInfo the other way round.
        EXPECT_EQ(text[2], "[exception::valueInfo_*] = value");
        // No stream output for HttpCode: Boost dumps the bytes (little-endian here).
        EXPECT_EQ(text[3], "[exception::http::tag_response_status*] = [ type: http::HttpCode, size: 4, dump: 91 01 00 00 ]");
        // The int under the same tag can be streamed and shows as a number. The enum above holds
        // the same 401, which is 0x191 and so dumps as 91 01 00 00.
        EXPECT_EQ(text[4], "[exception::http::tag_response_status*] = 401");
        EXPECT_EQ(text[5], "[exception::http::tag_response_message*] = denied");
        EXPECT_EQ(text[6], "[exception::json::jsonKey_*] = a > 0");
        EXPECT_EQ(text[7], "[exception::keyInfo_*] = key");
    }
}

TEST(ExceptionWhat, FollowsDetailsAttachedLater)
{
    exception::json::InvalidJson error;
    // The first what() must not freeze the text: once the detail is replaced, the next call shows
    // the new value and no trace of the old. Each result is copied into a std::string at once, so
    // no pointer is kept across the change.
    error << exception::json::JsonError(QStringLiteral("first"));
    EXPECT_NE(std::string(error.what()).find("] = first"), std::string::npos);
    error << exception::json::JsonError(QStringLiteral("second"));
    EXPECT_NE(std::string(error.what()).find("] = second"), std::string::npos);
    EXPECT_EQ(std::string(error.what()).find("] = first"), std::string::npos);
}

TEST(ExceptionWhat, UnthrownObjectHasNoLocation)
{
    const exception::InvalidValue error;
    const auto text = lines(error.what());
    ASSERT_FALSE(text.empty());
    // Without the throw macro no file or line is attached, and Boost puts this sentence in place
    // of the location.
    EXPECT_EQ(text[0], "Throw location unknown (consider using BOOST_THROW_EXCEPTION)");
}

TEST(ExceptionWhat, NonAsciiTextShowsAsUtf8)
{
    exception::json::UnexpectedValue error;
    // A hex escape runs on while hex digits follow; "j" is not one, so \xA9 ends there. The
    // two-byte characters must come out of the QString as the same bytes.
    error << exception::json::JsonValue(QString::fromUtf8("d\xC3\xA9j\xC3\xA0"));
    EXPECT_NE(std::string(error.what()).find("[exception::json::jsonValue_*] = d\xC3\xA9j\xC3\xA0\n"), std::string::npos)
        << error.what();
}

struct MessageCase
{
    const char* name;
    // A callable, so that the exception is built and asked inside the running test and not while
    // the cases are registered.
    std::function<std::string()> message;
    const char* expected;
};

void PrintTo(const MessageCase& c, std::ostream* os)
{
    *os << c.name;
}

class ResponseErrorMessage : public ::testing::TestWithParam<MessageCase>
{
};

TEST_P(ResponseErrorMessage, GivesTheClientText)
{
    EXPECT_EQ(GetParam().message(), GetParam().expected);
}

template <class E>
std::string messageOf(const E& error)
{
    // Through a std::exception reference, as the server's handler sees it.
    const std::exception& base = error;
    // E is deduced as std::exception here, so the cast to boost::exception inside has to succeed
    // at run time from the object's dynamic type. For std::runtime_error it gives null and the
    // default text is returned.
    return exception::http::responseErrorMessage(base);
}

// An empty message counts as present and is returned as it is; the default text stands in for a
// missing one. The last case shows that a message is found on classes outside the http branch too.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResponseErrorMessage,
    ::testing::Values(
        MessageCase{"StdRuntimeError", [] { return messageOf(std::runtime_error("boom")); }, "Internal server error"},
        MessageCase{"HttpWithoutMessage", [] { return messageOf(exception::http::Exception()); },
                    "Internal server error"},
        MessageCase{"HttpWithEmptyMessage",
                    [] { return messageOf(exception::http::Exception() << exception::http::ResponseMessage("")); }, ""},
        MessageCase{"HttpWithMessage",
                    [] {
                        // operator<< returns a reference to the temporary exception, which lives
                        // until the full expression ends, after messageOf() has copied the text
                        // out.
                        return messageOf(exception::http::UnsupportedMethod()
                                         << exception::http::ResponseMessage("Unsupported"));
                    },
                    "Unsupported"},
        MessageCase{"OtherClassWithMessage",
                    [] { return messageOf(exception::InvalidValue() << exception::http::ResponseMessage("bad")); },
                    "bad"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
