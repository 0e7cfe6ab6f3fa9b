#pragma once

#include "httpconnector/AddressTable.h"
#include "httpconnector/AddressTurns.h"
#include "httpconnector/HttpConnection.h"
#include "httpconnector/HttpServerLimits.h"
#include "httpconnector/Httplib.h"
#include "httpconnector/RoomOrder.h"
#include "httpconnector/WorkerPool.h"
#include "httpconnector/WorkerShares.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace http {

// The limits with the bounds left at 0 derived from the machine: maxConnections a quarter of the open-file
// limit, maxBufferedBodyBytes an eighth of the memory.
HttpServerLimits withDerivedBounds(HttpServerLimits limits);

// cpp-httplib's server with connections served within HttpServerLimits. The library would read a request
// from its socket on a worker, byte by byte and without bound, so that a client sending slowly holds that
// worker. Here one thread, the connection loop, reads every connection's requests: it checks the per-address
// bound, reads a head and its body within their byte bounds and deadlines (RequestReader), and hands only
// complete requests to the workers (WorkerPool). A worker gives the library the request's bytes from memory
// and takes its answer into memory (MemoryStream), never writing to the client; the connection goes back to
// the loop, which writes the answer as the client takes it (a served file in slices from the open file) and
// cuts it off only when it makes no progress for answerTimeout. When all connections are taken it makes room
// for a newcomer by RoomOrder's rule, and it holds what all connections hold together (heads, bodies, answers)
// within maxHeldBytes: an answer of a route whose answers were large of late takes its room from the total before
// it is made, waiting for it by turns of the addresses (AddressTurns) and answered 503 past answerTimeout; small
// ones are made at once; and past the bound it sheds the largest holders, without a token first.
class ConnectionLoop : public httplib::Server
{
public:
    // What becomes of a request's body: read for its handler, dropped as it arrives (its route ignores it), or
    // left unread (the connection closes after the answer).
    enum class BodyUse
    {
        Read,
        Drop,
        Leave,
    };
    using BodyReadCheck = std::function<BodyUse(const std::string& method, const std::string& target)>;
    // Why a request is refused at its head.
    struct HeadRefusal
    {
        int status = 0;
        std::string reason;
    };
    // Whether the head of a request whose body is read lets the body in beyond its first 64 KiB; else the
    // refusal, answered at once, and the connection closes.
    using HeadCheck = std::function<std::optional<HeadRefusal>(const std::string& method, const std::string& target,
                                                               const httplib::Headers& headers)>;
    // The route a request goes to, for the room its answer takes: the key under which the sizes of its answers
    // are kept, and whether its handler writes its answers as text, answers too large to be built as a tree.
    struct AnswerRoute
    {
        std::string key;
        bool writtenAsText = false;
    };
    using AnswerRouteCheck = std::function<AnswerRoute(const std::string& method, const std::string& target)>;

    ConnectionLoop();
    ~ConnectionLoop() override;
    ConnectionLoop(const ConnectionLoop&) = delete;
    ConnectionLoop& operator=(const ConnectionLoop&) = delete;

    // Before listening only: the threads read them unguarded.
    void setLimits(const HttpServerLimits& limits);
    const HttpServerLimits& limits() const;
    // Before listening only; without one every body is read.
    void setBodyReadCheck(BodyReadCheck check);
    // Before listening only; without one every head lets its body in.
    void setHeadCheck(HeadCheck check);
    // Before listening only: the route of a request, its key the same for every request a route serves (a path
    // no route serves shares one key); without one every request shares one.
    void setAnswerRouteCheck(AnswerRouteCheck check);

    // After binding: a longer queue of connections waiting to be accepted than the library's 5, so that
    // connections arriving in a burst are not dropped (which costs a client a second for its retry).
    void lengthenAcceptQueue();
    // Starts the loop's thread and the workers; before the library listens.
    void startServing();
    // After the library stopped: closes the connections waiting for bytes, lets the workers finish the
    // requests they hold, and joins every thread. Later calls do nothing.
    void stopServing();

    // For a handler on a worker: the connection closes after the current answer (its body was not read).
    static void closeAfterAnswer();
    // For a handler on a worker: pieces sent after the answer's head, instead of the library's body (which
    // the handler leaves empty, its Content-Length set).
    static void sendAfterHead(AnswerPieces pieces);
    // For a handler on a worker: the current request carries a valid token, so that its connection is among the
    // last closed when connections hold too much.
    static void vouchForRequest();
    // For a handler on a worker: whether the current request tried to read past its own bytes.
    static bool readPastRequestBound();
    // For a handler on a worker: the current request's header fields as the client sent them (the library
    // percent-decodes values); null off a worker.
    static const httplib::Headers* headersAsSent();

private:
    using ConnectionPtr = std::shared_ptr<HttpConnection>;

    bool process_and_close_socket(socket_t sock) override;

    void run();
    void serve(const ConnectionPtr& connection);
    void giveBack(const ConnectionPtr& connection);
    void wake();

    // The loop's side.
    using Phase = HttpConnection::Phase;
    // Puts the connection into the phase (see HttpConnection::Phase for the phases and their transitions): its
    // deadline, what the loop waits for on it, what it holds.
    void enter(const ConnectionPtr& connection, Phase phase);
    // Whether the loop reads a connection in the phase.
    static bool isRead(Phase phase);
    void watch(const ConnectionPtr& connection);
    void answered(const ConnectionPtr& connection);
    // What the loop's epoll waits for on the connection; none: it is taken out.
    void waitFor(HttpConnection& connection, std::uint32_t events);
    void writeTo(const ConnectionPtr& connection);
    // Looks at what the client acknowledged of what was written and sets the deadline of the answer from it;
    // whether it grew.
    bool lookAtProgress(HttpConnection& connection, std::chrono::steady_clock::time_point now);
    void sendAtStop(HttpConnection& connection);
    void readFrom(const ConnectionPtr& connection);
    void advance(const ConnectionPtr& connection);
    // Drops what arrived of a body its route ignores; true once all of it came.
    bool dropBody(HttpConnection& connection);
    // Answers the status and reason, and lingers; the record says the reason, or the given text.
    // fields: header lines of its own, each ended by CRLF.
    void refuse(const ConnectionPtr& connection, int status, const char* reason, const std::string& record = {},
                const std::string& fields = {});
    void linger(const ConnectionPtr& connection);
    void closeConnection(const ConnectionPtr& connection);
    void handOver(const ConnectionPtr& connection);
    // For a complete request let in by the total: its address's share of the workers, or a wait for it.
    void takeWorker(const ConnectionPtr& connection);
    void post(const ConnectionPtr& connection);
    void workDone(const std::string& address);
    enum class Admission
    {
        Admitted,
        MakeRoom,
        Refused,
    };
    Admission admitTotal(const std::string& address);
    // One more connection closed for the bound of all connections: one WARNING a minute counts them.
    void countClosed();
    // For a connection admitted past the bound: closes the one of another address that the room order gives up
    // for it (m_roomOrder); the new one when there is none.
    void makeRoomFor(const ConnectionPtr& connection);
    // Puts the connection at its place in the room order, or takes it out (on a worker, closed).
    void rank(const ConnectionPtr& connection);
    void unrank(HttpConnection& connection);
    // At the stop: a request still waiting for a worker is answered 503 at once instead of being run.
    void refuseWaiting();
    void releasePlace(const std::string& address);
    void checkDeadlines();
    // Takes what the connection holds now into the total of maxHeldBytes.
    void account(HttpConnection& connection);
    void setHeld(HttpConnection& connection, std::size_t held);
    // While the total is past maxHeldBytes: closes the connections whose bytes bring it back an eighth under,
    // those without a valid token before the others, the largest first among each. A connection holding
    // little is never closed for it, nor an answer to a client with a valid token that takes it.
    void shed();
    bool sheddable(const HttpConnection& connection) const;
    // Closes the connection for the total, with a record of what it held and did.
    void closeForMemory(const ConnectionPtr& connection);
    // The room in the total that a complete request's answer takes while it is made: none when its route's
    // answers were small of late, twice the largest of them when they were not (the answer, and what its handler
    // holds while it builds it; all the room at most); for a route that made none yet, none for its first request
    // and roomForAnswer for the others while that one is made, but twice roomForAnswer for every one of a route
    // that writes its answers as text.
    std::size_t roomNeeded(const HttpConnection& connection) const;
    // The largest answer of any route made of late, an eighth of the bound at least.
    std::size_t roomForAnswer() const;
    // Whether the room of the total for answers (an eighth less than the bound) has the bytes beside what
    // connections hold and the room kept for the answers being made.
    bool hasRoomFor(std::size_t bytes) const;
    // Keeps the room for the connection's answer while it is made.
    void reserve(HttpConnection& connection, std::size_t bytes);
    // Whether the connection still waits for room (m_roomWaits).
    bool waitsForRoom(const HttpConnection& connection) const;
    // Lets requests that wait for room take workers while the total has room for their answers, by the turns of
    // their addresses; those whose route turned out to answer small, at once.
    void letInWaitingForRoom();
    // A connection's answer is back from its worker: its room kept is released, and the answer's size kept
    // for its route and as the room a route that made none yet needs.
    void answerMade(HttpConnection& connection);
    // Gives free memory back to the system once enough was released, at most twice a second, off the loop's
    // thread (the process's MemoryGiveBack); the time until the next time it may.
    std::chrono::milliseconds giveBackMemory();
    // The bytes a body being read holds past its first 64 KiB, against maxBufferedBodyBytes; false when they
    // would pass it.
    bool holdBody(HttpConnection& connection);
    void releaseBody(HttpConnection& connection);

    HttpServerLimits m_limits;
    BodyReadCheck m_bodyRead;
    HeadCheck m_headCheck;
    AnswerRouteCheck m_answerRoute;
    int m_wake = -1;
    int m_epoll = -1;
    AddressTable m_addresses;
    // Connections open, against maxConnections; the refusals since the last WARNING.
    std::atomic<std::size_t> m_open{0};
    // Connections admitted past the bound whose room the loop has not made yet.
    std::atomic<std::size_t> m_makingRoom{0};
    std::mutex m_refusedMutex;
    std::size_t m_refusedConnections = 0;
    std::chrono::steady_clock::time_point m_refusedWarned{};

    // Handed to the loop: new connections and those whose answer is written.
    std::mutex m_handMutex;
    std::vector<ConnectionPtr> m_handed;
    bool m_loopStopped = false;
    bool m_serving = false;
    std::thread m_loop;
    // The loop's own.
    std::map<int, ConnectionPtr> m_connections;
    std::chrono::steady_clock::time_point m_nextDeadline{};
    std::size_t m_bufferedBodyBytes = 0;
    std::size_t m_heldBytes = 0;
    std::size_t m_releasedBytes = 0;
    // Complete requests waiting for room in the total, by the turns of their addresses; those that no longer wait
    // (closed, refused) are dropped at their turn.
    AddressTurns<ConnectionPtr> m_roomWaits{[this](const ConnectionPtr& connection) { return waitsForRoom(*connection); }};
    // A route's answers turned out small while requests wait for room.
    bool m_smallAgain = false;
    // Room kept for the answers being made.
    std::size_t m_reservedBytes = 0;
    // The sizes of each route's answers: the largest in the current and the last minute, and the last one.
    struct AnswerSizes
    {
        using Clock = std::chrono::steady_clock;
        bool known = false;
        std::size_t largest = 0;
        std::size_t largestBefore = 0;
        std::size_t last = 0;
        Clock::time_point since{};

        // The largest of late, else the last.
        std::size_t expected(Clock::time_point now, Clock::duration window) const;
        void add(std::size_t bytes, Clock::time_point now, Clock::duration window);
    };
    // By the key of the route (AnswerRouteCheck); the routes are few.
    std::map<std::string, AnswerSizes> m_answerSizes;
    // The routes that made no answer yet and whose first request is being made.
    std::set<std::string> m_probing;
    // The largest answer made in the current and the last minute.
    std::size_t m_largestAnswer = 0;
    std::size_t m_largestAnswerBefore = 0;
    std::chrono::steady_clock::time_point m_largestAnswerSince{};
    // The connections the loop may close to make room for another address, in the order it closes them.
    RoomOrder<ConnectionPtr> m_roomOrder;
    // The connections shed() may close (sheddable), by the bytes they hold: without a valid token, and with one.
    std::map<std::pair<std::size_t, socket_t>, ConnectionPtr> m_holders[2];
    std::chrono::steady_clock::time_point m_lastGiveBack{};
    // Requests of each address in the workers, and the complete requests waiting for a place there.
    WorkerShares<ConnectionPtr> m_shares{
        [](const ConnectionPtr& connection) { return connection->phase == Phase::Queued; }};
    std::vector<char> m_scratch;

    WorkerPool m_workers;
};

} // namespace http
