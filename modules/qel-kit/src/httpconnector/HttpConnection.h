#pragma once

#include "httpconnector/AnswerPieces.h"
#include "httpconnector/Httplib.h"
#include "httpconnector/RequestReader.h"

#include <chrono>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <string>

namespace http {

// One client connection of the HTTP server, from its accept to its close. The connection loop owns it; while
// a worker serves its request (Busy), only that worker touches it. The worker leaves the answer in output,
// which the loop then writes as the client takes it (Writing).
struct HttpConnection
{
    using Clock = std::chrono::steady_clock;

    enum class Phase
    {
        Idle,
        Head,
        Body,
        Queued,
        Busy,
        Writing,
        Lingering,
    };

    socket_t socket = INVALID_SOCKET;
    std::string ip;
    int port = 0;
    Phase phase = Phase::Idle;
    Clock::time_point deadline{};
    // The current request's bytes from its start, and what the client sent after it.
    std::string buffer;
    RequestReader reader;
    std::size_t answered = 0;
    bool watched = false;
    // What the loop waits for on it.
    std::uint32_t events = 0;
    // Of the bytes counted against the bound of all bodies held.
    std::size_t heldBodyBytes = 0;
    // The body was not read: the connection closes after the answer, reading what comes meanwhile.
    bool closeAfter = false;
    // Set on a worker: the answer said the connection ends.
    bool ended = false;
    // Set on a worker: there is no answer to write.
    bool cutOff = false;
    // The answer on its way out, and the bytes of its first piece already sent.
    std::deque<AnswerPiece> output;
    std::uint64_t outputSent = 0;
    // What the system held unsent for it after the loop's last write to it.
    std::size_t unsentAtWrite = 0;
};

// The numeric address and port of a socket's peer, and of its own end; left as they are when unknown.
void peerAddressOf(socket_t sock, std::string& ip, int& port);
void localAddressOf(socket_t sock, std::string& ip, int& port);

} // namespace http
