// The request reader of the connection loop, on bytes in memory: what it makes of a head does not depend on how
// the head arrives. Its speed is measured by bench/HeadReaderBench.cpp.

#include "httpconnector/HttpServerLimits.h"
#include "httpconnector/RequestReader.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace requestreadertest {

using State = http::RequestReader::State;

// Besides `name`, a refused case sets only `head` and `status`. The other fields are compared only
// when `status` is 0, so their defaults describe a head with no body, on a connection kept open.
struct HeadCase
{
    const char* name;
    // A std::string and not a C string, as one case carries a zero byte that would end a C string
    // early.
    std::string head;
    // The refusal, 0 when the head is read.
    int status;
    std::size_t declaredLength = 0;
    bool closes = false;
    bool expectsContinue = false;
};

// gtest prints the parameter of a failed case through this operator, which must stay in the
// namespace of HeadCase to be found.
std::ostream& operator<<(std::ostream& os, const HeadCase& c)
{
    return os << c.name;
}

// What a reader made of the head.
struct Reading
{
    int status = 0;
    std::string reason;
    State state = State::Head;
    // From here on the fields are filled only once the head is read. After a refusal they keep
    // these defaults, so two refused readings differ at most in status, reason and state.
    std::size_t headBytes = 0;
    std::size_t declaredLength = 0;
    bool chunked = false;
    bool closes = false;
    bool expectsContinue = false;
    std::string method;
    std::string target;
    httplib::Headers headers;
};

// The head given in pieces of the size, each call with all that came so far, as the loop reads it.
Reading read(const std::string& head, std::size_t piece)
{
    const http::HttpServerLimits limits;
    http::RequestReader reader;
    std::string bytes;
    Reading reading;
    // Stops at the first refusal or as soon as the state leaves Head, so a finished reader is not
    // advanced again. `piece` must not be 0, or `at` would never move.
    for (std::size_t at = 0; at < head.size() && reading.status == 0 && reader.state() == State::Head; at += piece)
    {
        // append takes what is left when less than a piece remains: the 18 bytes of "GET /
        // HTTP/1.0" with its blank line come as 7, 7 and 4.
        bytes.append(head, at, piece);
        const http::RequestVerdict verdict = reader.advance(bytes, limits);
        reading.status = verdict.status;
        // A std::string cannot be made from a null pointer, so a missing reason becomes empty
        // text.
        reading.reason = verdict.reason == nullptr ? "" : verdict.reason;
    }
    reading.state = reader.state();
    if (reading.status == 0 && reading.state == State::HeadRead)
    {
        reading.headBytes = reader.headBytes();
        reading.declaredLength = reader.declaredLength();
        reading.chunked = reader.chunked();
        reading.closes = reader.closesConnection();
        reading.expectsContinue = reader.expectsContinue();
        reading.method = reader.method();
        reading.target = reader.target();
        reading.headers = reader.headers(bytes);
    }
    return reading;
}

class RequestReaderHeads : public ::testing::TestWithParam<HeadCase>
{
};

// Whole, in pieces of 1,460 bytes (a network segment), 7 bytes and one byte at a time (a CR at a piece's end, a
// field cut anywhere): the same verdict, the same framing, the same fields.
TEST_P(RequestReaderHeads, AreReadAlikeHoweverTheyArrive)
{
    const HeadCase& c = GetParam();
    // A piece as long as the head makes the loop run once. This reading is the one checked against
    // the case; the others are checked against it.
    const Reading whole = read(c.head, c.head.size());
    EXPECT_EQ(whole.status, c.status) << whole.reason;
    if (c.status == 0)
    {
        // Ends the test here if the head was not read, as the fields below would then hold only
        // defaults.
        ASSERT_EQ(whole.state, State::HeadRead);
        // The count includes the blank line: in "GET / HTTP/1.0" with nothing after it, the blank
        // line is found at 14 and headBytes is 18.
        EXPECT_EQ(whole.headBytes, c.head.find("\r\n\r\n") + 4);
        EXPECT_EQ(whole.declaredLength, c.declaredLength);
        EXPECT_EQ(whole.closes, c.closes);
        EXPECT_EQ(whole.expectsContinue, c.expectsContinue);
    }
    // Only heads longer than 1,460 bytes are cut by the first size: LongFields, 7,075 bytes, comes
    // in five pieces. The short ones are cut by 7 and 1.
    for (const std::size_t piece : {std::size_t{1460}, std::size_t{7}, std::size_t{1}})
    {
        const Reading pieces = read(c.head, piece);
        EXPECT_EQ(pieces.status, whole.status) << piece << " " << pieces.reason;
        // Two refusals can share a status, so the reason is compared too: a head refused for
        // another cause when cut elsewhere fails here.
        EXPECT_EQ(pieces.reason, whole.reason) << piece;
        EXPECT_EQ(pieces.state, whole.state) << piece;
        EXPECT_EQ(pieces.headBytes, whole.headBytes) << piece;
        EXPECT_EQ(pieces.declaredLength, whole.declaredLength) << piece;
        EXPECT_EQ(pieces.chunked, whole.chunked) << piece;
        EXPECT_EQ(pieces.closes, whole.closes) << piece;
        EXPECT_EQ(pieces.expectsContinue, whole.expectsContinue) << piece;
        EXPECT_EQ(pieces.method, whole.method) << piece;
        EXPECT_EQ(pieces.target, whole.target) << piece;
        EXPECT_EQ(pieces.headers, whole.headers) << piece;
    }
}

// Ends after the Host line without the blank line, so each case adds its own fields and closes the
// head itself.
const std::string post = "POST /api/v1/echo HTTP/1.1\r\nHost: 127.0.0.1\r\n";

// The literal "\x7f" is split from "b" because a hex escape takes all hex digits that follow. The
// zero byte needs a std::string with a count, as the text would otherwise end there. In
// LengthTooLarge the second length is no number, yet 413 is expected and not 400.
INSTANTIATE_TEST_SUITE_P(
    Heads, RequestReaderHeads,
    ::testing::Values(
        HeadCase{"Plain", "GET /api/v1/open HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 0},
        HeadCase{"FieldsTrimmedTabsInValues",
                 post + "X-A: \t a\tb \t\r\ncontent-length:  12 \r\nEXPECT: 100-Continue\r\n\r\n", 0, 12, false, true},
        HeadCase{"ConnectionTokens", post + "Connection: foo, Close\r\n\r\n", 0, 0, true},
        HeadCase{"OldVersionKeptAlive", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 0},
        HeadCase{"OldVersionCloses", "GET / HTTP/1.0\r\n\r\n", 0, 0, true},
        HeadCase{"LongFields", post + "X-Pad: " + std::string(7000, 'p') + "\r\nContent-Length: 2\r\n\r\n", 0, 2},
        HeadCase{"CrInAValue", post + "X-A: a\rb\r\n\r\n", 400},
        HeadCase{"DelInAValue", post + "X-A: a\x7f" "b\r\n\r\n", 400},
        HeadCase{"NulInAValue", post + std::string("X-A: a\0b\r\n\r\n", 11), 400},
        HeadCase{"ControlInAName", post + "X\x01-A: b\r\n\r\n", 400},
        HeadCase{"TabBeforeColon", post + "X-A\t: b\r\n\r\n", 400},
        HeadCase{"NoColon", post + "X-A b\r\n\r\n", 400},
        HeadCase{"Folded", post + "X-A: a\r\n\tb\r\n\r\n", 400},
        HeadCase{"BareLineFeed", post + "X-A: a\nX-B: b\r\n\r\n", 400},
        HeadCase{"CrCrLf", post + "X-A: a\r\r\n\r\n", 400},
        HeadCase{"DifferingLengths", post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n", 400},
        HeadCase{"LengthTooLarge", post + "Content-Length: 99999999999\r\nContent-Length: x\r\n\r\n", 413},
        HeadCase{"TwoEncodings", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
        HeadCase{"NoHost", "GET / HTTP/1.1\r\nX-A: b\r\n\r\n", 400},
        HeadCase{"HeaderLineTooLong", post + "X-Pad: " + std::string(9000, 'p') + "\r\n\r\n", 431},
        HeadCase{"ControlInTheTarget", "GET /a\x01 HTTP/1.1\r\nHost: a\r\n\r\n", 400}),
    [](const ::testing::TestParamInfo<HeadCase>& info) { return std::string(info.param.name); });

} // namespace requestreadertest
