#pragma once

#include "httpconnector/AnswerPieces.h"
#include "httpconnector/Httplib.h"
#include "httpconnector/RequestReader.h"
#include "httpconnector/RoomOrder.h"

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

    // The phases and how the loop moves a connection between them (ConnectionLoop::enter enters each one):
    //   Idle      waits for a request; read.             -> Head (its first byte), closed (its time is over, the
    //                                                        client left, room made for another address)
    //   Head      its head arrives; read.                -> Body (a body to read or drop), Queued or Busy
    //                                                        (complete), Lingering (refused, 408)
    //   Body      its body arrives; read.                -> Queued or Busy (complete), Lingering (refused, 408)
    //   Queued    complete, its address has its share   -> Busy (a request of its address is done, room for its
    //             of the workers, or its answer waits       answer), Lingering (no room in time, 503), closed
    //             for room in the total; not read.          (room made, memory shed)
    //   Busy      on a worker; only the worker touches   -> Writing (an answer made), closed (none)
    //             it, and the loop does not read it.
    //   Writing   the answer goes out as the client      -> Idle (kept), Lingering (the last answer, or the
    //             takes it; not read.                       body was left unread), closed (no progress, gone)
    //   Lingering its sending is ended; what comes is    -> closed (its time is over, the client left)
    //             read and dropped.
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
    // Its accept, or the end of its last complete request.
    Clock::time_point since{};
    // Admitted past the bound of all connections, for an address under its fair share: the loop makes room.
    bool makeRoom = false;
    // The current request's bytes from its start, and what the client sent after it.
    std::string buffer;
    RequestReader reader;
    std::size_t answered = 0;
    bool watched = false;
    // What the loop waits for on it.
    std::uint32_t events = 0;
    // Of the bytes counted against the bound of all bodies held.
    std::size_t heldBodyBytes = 0;
    // Of the bytes counted against the bound of all that connections hold.
    std::size_t heldBytes = 0;
    // Body bytes still to come that are dropped as they arrive (a body its route ignores).
    std::size_t dropBytes = 0;
    // The current request carries a valid token (its head was let in by one, or a handler took it).
    bool vouched = false;
    // The request being answered, for the record of an answer cut off.
    std::string answering;
    // The key of its route, under which the sizes of the route's answers are kept, and whether the route writes
    // its answers as text (ConnectionLoop::AnswerRoute).
    std::string answerKey;
    bool answerAsText = false;
    // Complete, it waits for room in the total for its answer (Queued).
    bool waitingForRoom = false;
    // Its answer is the first of its route, which tells the size of the route's answers.
    bool probing = false;
    // The body was not read: the connection closes after the answer, reading what comes meanwhile.
    bool closeAfter = false;
    // Set on a worker: the answer said the connection ends.
    bool ended = false;
    // Set on a worker: there is no answer to write.
    bool cutOff = false;
    // The answer on its way out, and the bytes of its first piece already sent.
    std::deque<AnswerPiece> output;
    std::uint64_t outputSent = 0;
    // The bytes written to its socket, those of them its client had acknowledged when the loop last looked, and
    // when that last grew: the progress of its answer.
    std::uint64_t written = 0;
    std::uint64_t acknowledged = 0;
    std::chrono::steady_clock::time_point progressed{};
    // The current answer's bytes in all, and those handed to the system; what the client took is the latter
    // less what it had not acknowledged of all written when the loop last looked.
    std::uint64_t answerBytes = 0;
    std::uint64_t answerSent = 0;
    // Of the total of all that connections hold, kept for the answer its request makes while it is made.
    std::size_t reservedBytes = 0;
    // Where it stands in the order in which connections are closed to make room for another address (RoomOrder),
    // while it is placed there.
    bool ranked = false;
    RoomPlace rank;
    // Among the holders the total may close, under these bytes.
    bool holding = false;
    bool holderVouched = false;
    std::size_t holderKey = 0;
};

// The numeric address and port of a socket's peer, and of its own end; left as they are when unknown.
void peerAddressOf(socket_t sock, std::string& ip, int& port);
void localAddressOf(socket_t sock, std::string& ip, int& port);

} // namespace http
