#pragma once

#include <chrono>
#include <cstddef>

namespace http {

// What one client may make the HTTP server hold: bytes, time and connections.
struct HttpServerLimits
{
    // Bytes of one request body, whatever its framing; more is answered 413 while it arrives.
    std::size_t maxBodyBytes = 16 * 1024 * 1024;
    // Bytes of the request line (414 beyond) and of each header line (431 beyond), the line end included.
    std::size_t maxLineBytes = 8 * 1024;
    // Bytes of the whole request head, the blank line included (431 beyond).
    std::size_t maxHeadBytes = 64 * 1024;
    // Time for a whole request head: from the connection's start for its first request, from its first byte for
    // later ones. A head begun and not complete is answered 408; a connection that sent nothing is closed.
    std::chrono::milliseconds headTimeout{5000};
    // Time for a whole request body, from the end of its head; one not complete is answered 408.
    std::chrono::milliseconds bodyTimeout{30000};
    // Time an answer may go without a byte of it taken by the client (acknowledged, not queued for it); then it
    // is cut off (the connection closed), within a fifth of this time and a quarter second more. A client that
    // keeps reading gets the whole answer however long it takes.
    std::chrono::milliseconds answerTimeout{20000};
    // Time a kept connection may wait for its next request.
    std::chrono::milliseconds keepAliveTimeout{5000};
    // Requests one connection carries; the last answer closes it.
    std::size_t maxRequestsPerConnection = 100;
    // Connections one client address may hold open at once; further ones are closed at once.
    std::size_t maxConnectionsPerAddress = 32;
    // Connections held open at once from all addresses. When they are all taken, a client address that holds
    // none still gets in, whatever the number of addresses, and one that holds less than its fair share (this
    // bound divided by the addresses holding connections) from an address holding at least two more (RoomOrder):
    // the connection closed for it is chosen over all addresses, one without a valid token before one with a
    // token; among each, an idle one first, the longest idle (no complete request, an answer of which the client
    // took nothing); then an answer the client takes, of the address with the most such, the most left unread
    // first; then a request waiting for a worker. Other ones are closed at once (one WARNING a minute counts
    // both). 0: a quarter of the open-file limit when the server starts.
    std::size_t maxConnections = 0;
    // Threads running the handlers of complete requests, one request at a time.
    std::size_t workers = 64;
    // Requests of one client address in the workers at once; its further complete requests wait in their
    // connections, so that one address cannot take the workers from the others.
    std::size_t maxBusyPerAddress = 16;
    // Workers that addresses with requests in the workers already never take: one with none busy (a login, a
    // get_version from a new client) always finds a worker at once. Held to half of the workers at most.
    std::size_t keptWorkers = 16;
    // Bytes of request bodies past their first 64 KiB that all connections together may hold while they are
    // read and served; a body that would pass it is
    // answered 503 and its connection closed. Smaller bodies are never refused for it. 0: an eighth of the
    // machine's memory when the server starts.
    std::size_t maxBufferedBodyBytes = 0;
    // Bytes all connections hold together: heads, bodies of every size and the answers waiting to be taken (a
    // served file's slices aside). Past it the connections holding the most are closed, those without a valid
    // token first, until they hold an eighth less; one holding less than 16 KiB is never closed for it, nor an
    // answer to a client with a valid token that takes it. Whoever asks, an answer of a route whose answers were
    // larger than 64 KiB (or a 256th of this bound) in the last one to two minutes takes its room from the total
    // before it is made: twice the largest of them while it is made (its handler's building holds about as much
    // again), within an eighth less than the bound beside what connections hold and the answers being made. Requests waiting for it are let in by turns of their addresses, each address's in
    // their order; one that waits for answerTimeout is answered 503 with Retry-After. Smaller answers never wait;
    // nor does the first request of a route, which tells the size of its answers, unless its handler writes its
    // answers as text (a JsonTextHandler): until then each of its requests takes twice the largest answer of late
    // or an eighth of this bound.
    std::size_t maxHeldBytes = std::size_t{256} * 1024 * 1024;
};

} // namespace http
