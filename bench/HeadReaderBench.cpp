// Bytes per second of the connection loop's request reader over request heads, against a plain scan of the same
// heads for their end (memmem of CR LF CR LF), in one run. Three heads: the crowd's 57 KB head (8 fields of 7,000
// bytes), a head of 2,000 short fields (30 KB), and a browser's head of 12 fields (0.6 KB). Each is read whole, and
// in pieces of 1,460 bytes as it would arrive from the network (the reader going on where it stopped, the plain
// scan looking at each piece and the 3 bytes before it).
//
// usage: head_reader_bench [--seconds <n>] [--rounds <n>] (1 s per head and way, 5 rounds); medians are printed.

#include "httpconnector/HttpServerLimits.h"
#include "httpconnector/RequestReader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t pieceBytes = 1460;

struct Head
{
    const char* name;
    std::string bytes;
};

std::vector<Head> heads()
{
    const std::string line = "POST /api/v1/get_version HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    std::string crowd = line;
    for (int i = 0; i < 8; ++i)
    {
        crowd += "X-Pad-" + std::to_string(i) + ": " + std::string(7000, 'p') + "\r\n";
    }
    crowd += "Content-Length: 65536\r\n\r\n";
    std::string shortFields = line;
    for (int i = 0; i < 2000; ++i)
    {
        shortFields += "X-F-" + std::to_string(1000 + i) + ": v" + std::to_string(i % 10) + "\r\n";
    }
    shortFields += "Content-Length: 2\r\n\r\n";
    const std::string browser =
        "GET /hls/camera-1/index.m3u8?session=4f1c HTTP/1.1\r\nHost: archive.local:8080\r\n"
        "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0\r\n"
        "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
        "Accept-Language: en-US,en;q=0.5\r\nAccept-Encoding: gzip, deflate\r\nConnection: keep-alive\r\n"
        "Referer: http://archive.local:8080/viewer/index.html\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n"
        "Authorization: Bearer 8b1e0c2f5a9d4e7b8c1d2e3f4a5b6c7d8e9f0a1b2c3d4e5f6a7b8c9d0e1f2a3b\r\n"
        "Sec-Fetch-Mode: navigate\r\n\r\n";
    return {{"crowd 57 KB", crowd}, {"2,000 short fields", shortFields}, {"browser 0.6 KB", browser}};
}

// Bytes per second of the work over the head, repeated for the time.
template <typename Work>
double bytesPerSecond(const std::string& head, std::chrono::milliseconds duration, Work&& work)
{
    long rounds = 0;
    std::size_t sink = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point now = start;
    for (; now - start < duration; now = Clock::now())
    {
        for (int i = 0; i < 16; ++i, ++rounds)
        {
            sink += work(head);
        }
    }
    if (sink == 0)
    {
        std::printf("no head end found\n");
        std::exit(1);
    }
    return static_cast<double>(head.size()) * static_cast<double>(rounds)
           / std::chrono::duration<double>(now - start).count();
}

std::size_t readWhole(http::RequestReader& reader, const http::HttpServerLimits& limits, const std::string& head)
{
    reader.reset();
    if (reader.advance(head, limits) || reader.state() != http::RequestReader::State::HeadRead)
    {
        std::printf("the reader refused the head\n");
        std::exit(1);
    }
    return reader.headBytes();
}

std::size_t scanWhole(const std::string& head)
{
    const void* end = ::memmem(head.data(), head.size(), "\r\n\r\n", 4);
    return end == nullptr ? 0 : static_cast<const char*>(end) - head.data() + 4;
}

// As the loop gets them: the piece appended to what came, then read.
std::size_t readPieces(http::RequestReader& reader, const http::HttpServerLimits& limits, std::string& buffer,
                       const std::string& head)
{
    reader.reset();
    buffer.clear();
    for (std::size_t at = 0; at < head.size(); at += pieceBytes)
    {
        buffer.append(head, at, pieceBytes);
        if (reader.advance(buffer, limits))
        {
            std::printf("the reader refused the head\n");
            std::exit(1);
        }
    }
    return reader.headBytes();
}

std::size_t scanPieces(std::string& buffer, const std::string& head)
{
    buffer.clear();
    for (std::size_t at = 0; at < head.size(); at += pieceBytes)
    {
        buffer.append(head, at, pieceBytes);
        const std::size_t from = at >= 3 ? at - 3 : 0;
        const void* end = ::memmem(buffer.data() + from, buffer.size() - from, "\r\n\r\n", 4);
        if (end != nullptr)
        {
            return static_cast<const char*>(end) - buffer.data() + 4;
        }
    }
    return 0;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    long seconds = 1;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string option = argv[i];
        if (option == "--seconds")
        {
            seconds = std::max(1L, std::atol(argv[i + 1]));
        }
        else if (option == "--rounds")
        {
            rounds = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    const std::chrono::milliseconds duration = std::chrono::seconds(seconds);
    http::HttpServerLimits limits;
    http::RequestReader reader;
    std::string buffer;
    std::printf("head reader against memmem of CR LF CR LF: %d rounds of %ld s per head and way\n", rounds, seconds);
    for (const Head& head : heads())
    {
        for (const bool pieces : {false, true})
        {
            std::vector<double> read;
            std::vector<double> scanned;
            for (int round = 0; round < rounds; ++round)
            {
                // In turn, so that what else the machine does weighs on both alike.
                read.push_back(pieces ? bytesPerSecond(head.bytes, duration,
                                                       [&](const std::string& h) {
                                                           return readPieces(reader, limits, buffer, h);
                                                       })
                                      : bytesPerSecond(head.bytes, duration, [&](const std::string& h) {
                                            return readWhole(reader, limits, h);
                                        }));
                scanned.push_back(pieces ? bytesPerSecond(head.bytes, duration,
                                                          [&](const std::string& h) { return scanPieces(buffer, h); })
                                         : bytesPerSecond(head.bytes, duration, scanWhole));
            }
            const double r = median(read);
            const double s = median(scanned);
            std::printf("%-20s %-10s reader %8.0f MB/s   memmem %8.0f MB/s   reader/memmem %.2f\n", head.name,
                        pieces ? "in pieces" : "whole", r / 1e6, s / 1e6, r / s);
        }
    }
    return 0;
}
