#pragma once

#include "httpconnector/Httplib.h"
#include "httpconnector/RequestReader.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace http {

// One client connection of the HTTP server, from its accept to its close. The connection loop owns it; while
// a worker serves its request (Busy), only that worker touches it.
struct HttpConnection
{
    using Clock = std::chrono::steady_clock;

    enum class Phase
    {
        Idle,
        Head,
        Body,
        Busy,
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
    // Of the bytes counted against the bound of all bodies held.
    std::size_t heldBodyBytes = 0;
    // The body was not read: the connection closes after the answer, reading what comes meanwhile.
    bool closeAfter = false;
    // Set on a worker: the answer said the connection ends.
    bool ended = false;
    // Set on a worker: the answer could not be written whole.
    bool cutOff = false;
};

// The numeric address and port of a socket's peer, and of its own end; left as they are when unknown.
void peerAddressOf(socket_t sock, std::string& ip, int& port);
void localAddressOf(socket_t sock, std::string& ip, int& port);

} // namespace http
