/*
 * Sends JSON requests over HTTP from a thread pool and leaves each outcome on the Call that asked
 * for it. run() packs a call with the current transport snapshot into a Job and queues it in one
 * of two lanes, reads or commands; a runner on the pool takes jobs from its lane until it is empty
 * and sends each with a client of its own. A call's ticket moves from Idle to Queued and then to
 * Started or Dropped by compare-exchange, so a runner and a cancellation cannot both take the same
 * waiting call. Lane queues are guarded by the lane's mutex, while settings are replaced as a
 * whole, never changed in place. Destruction has to close, cancel, wait for the pool and only then
 * deliver what is left.
 */
#include "httpconnector/HttpClient.h"

#include "httpconnector/BoundedExchange.h"
#include "httpconnector/Call.h"
#include "httpconnector/CallTicket.h"
#include "httpconnector/HttpUtils.h"
#include "httpconnector/Httplib.h"

#include "json/FromJson.h"
#include "json/JsonUtilities.h"
#include "json/parsers/General.h"
#include "log/Logger.h"
#include "qttypes/Exceptions.h"
#include "qttypes/ExceptionText.h"
#include "qttypes/Strings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRunnable>
#include <QThreadPool>

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace http {

using appkit::logger::SeverityLevel;

namespace httpclient_impl {

constexpr int apiVersion = 1;
constexpr std::size_t maxLoggedBodyBytes = 1024;
// Reported for calls dropped before they were sent. It goes through errorToString() like the
// transport error numbers in execute(), so it has to keep to the same numbering.
constexpr int cancelledError = 7;

// An empty object goes as "{}" too: a body announced as JSON is JSON, and a device that reads it as such
// refuses an empty one.
std::string bodyText(const QJsonObject& body)
{
    return QJsonDocument(body).toJson(QJsonDocument::Indented).toStdString();
}

// Masks the object before turning it into text, since a text already cut could not be masked by
// its fields. The limit leaves out the mark: a text of 1500 bytes is logged as 1024 bytes plus the
// 4 of "\n...".
std::string bodyForLog(const QJsonObject& body)
{
    std::string text = bodyText(maskedForLog(body));
    if (text.size() > maxLoggedBodyBytes) {
        text.resize(maxLoggedBodyBytes);
        text += "\n...";
    }
    return text;
}

// Runs inside the try block of execute(), so a value whose conversion to text throws fails that
// one call instead of ending the runner.
httplib::Params toQueryParams(const QJsonObject& params)
{
    httplib::Params query;
    for (auto it = params.begin(); it != params.end(); ++it) {
        query.emplace(strings::toUtf8(it.key()), json::fromObject<std::string>(params, it.key()));
    }
    return query;
}

// Splits the time into the whole seconds and the remaining microseconds that httplib's setters
// take: 2500 ms becomes 2 s and 500000 us. The setter is called before this returns, so the
// lambdas may hold the client by reference.
void setTimeout(const std::chrono::milliseconds& timeout, const std::function<void(time_t, time_t)>& apply)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout - seconds);
    apply(static_cast<time_t>(seconds.count()), static_cast<time_t>(micros.count()));
}

// Only warns; the callers store the timeout whatever it is. 999 ms warns and 1000 ms does not;
// 89999999 ms is the longest that passes quietly.
void checkTimeout(std::chrono::milliseconds timeout)
{
    if (timeout < std::chrono::milliseconds(1000)) {
        APPKIT_LOG(SeverityLevel::WARNING) << "Http timeout less 1 second";
    } else if (timeout > std::chrono::milliseconds(89999999)) {
        APPKIT_LOG(SeverityLevel::WARNING) << "Http timeout more 1 day";
    }
}

// For a GET the body object becomes the query string; the other methods, DELETE included, send it
// as JSON. An unsupported method throws here, on the pool thread, and execute() reports it as a
// failure of the call.
httplib::Request makeRequest(HttpMethod::Value method, const std::string& urlPath, const QJsonObject& body)
{
    httplib::Request request;
    if (method == HttpMethod::GET) {
        request.method = "GET";
        // No "?" without a query: a service that matches paths exactly would not know "/path?".
        request.path = body.isEmpty() ? urlPath : httplib::append_query_params(urlPath, toQueryParams(body));
        return request;
    }
    if (method != HttpMethod::POST && method != HttpMethod::PUT && method != HttpMethod::DELETE) {
        BOOST_THROW_EXCEPTION(exception::http::UnsupportedMethod());
    }
    request.method = HttpMethod::toString(method).toStdString();
    request.path = urlPath;
    request.body = bodyText(body);
    request.set_header("Content-Type", "application/json");
    return request;
}

// What makes two reads the same question: a later one answers for both.
std::string readKey(const std::string& urlPath, const QJsonObject& params)
{
    // QJsonObject keeps its keys sorted, so {"b":2,"a":1} and {"a":1,"b":2} give the same key
    // whatever the order of insertion. The host is not part of the key; setSettings() empties the
    // lanes when it changes, so a read never takes over one that was waiting for another host.
    return urlPath + "?" + QJsonDocument(params).toJson(QJsonDocument::Compact).toStdString();
}

// Turns a received answer into the call's outcome. It runs under the try block of execute(), so an
// exception while parsing the JSON becomes a failure of the call.
void handleAnswer(Call* call, const std::string& urlPath, const httplib::Response& response)
{
    // Nothing but 200 is a success: a 201 or a 204 is reported as failed, with that status as its
    // code.
    if (response.status != 200) {
        // Up to the first zero byte, and cut and escaped: the caller hands it on to logs and API clients.
        const QString text = QString::fromStdString(peerText(response.body.c_str()));
        // Logged before the report, so that whoever hears of the failure finds it in the log.
        APPKIT_LOG(SeverityLevel::WARNING)
            << "Request " << urlPath << " is failed with a code = " << response.status << " " << text;
        call->setFailed(response.status, text);
        return;
    }
    std::string contentType;
    if (response.has_header("Content-Type")) {
        contentType = response.get_header_value("Content-Type");
    } else {
        APPKIT_LOG(SeverityLevel::WARNING)
            << "Result from " << urlPath << " doesn't has header with '" << "Content-Type" << "' ";
    }
    const std::string type = mediaType(contentType);
    if (type == "text/plain") {
        call->setSuccess(response.body);
    } else if (type == "application/json") {
        // An empty body counts as an empty object and is not handed to the parser. The raw text
        // goes along with the parsed object.
        call->setSuccess(response.body.empty() ? QJsonObject()
                                               : json::fromByteArray(QByteArray::fromStdString(response.body)),
                         response.body);
    } else {
        // An unknown type is still a success: the caller gets the body as text, and only the log
        // tells of it.
        APPKIT_LOG(SeverityLevel::WARNING) << "Unknow " << "Content-Type" << " value:"
                                           << strings::escapedForLog(contentType, strings::maxLoggedTextBytes);
        call->setSuccess(response.body);
    }
}

// Runs on a pool thread and blocks until the request has ended. Exceptions are caught here because
// one that left the runner would skip the lowering of the lane's running count, and that place
// would be lost.
void execute(const HttpClient::Transport& transport, Call* call, HttpMethod::Value method, const std::string& urlPath,
             const QJsonObject& body)
{
    APPKIT_LOG(SeverityLevel::DEBUG) << "Running request " << HttpMethod::toString(method) << " "
                                     << transport.settings.host << ":" << transport.settings.port << urlPath
                                     << " with body: \n"
                                     << bodyForLog(body);
    try {
        // A new client for each request: concurrent runners share no connection, and the settings
        // come from the job's own snapshot.
        httplib::Client client(strings::toUtf8(transport.settings.host), transport.settings.port);
        setTimeout(
            transport.connectionTimeout, [&client](time_t s, time_t us) { client.set_connection_timeout(s, us); });
        setTimeout(transport.readTimeout, [&client](time_t s, time_t us) { client.set_read_timeout(s, us); });
        setTimeout(transport.writeTimeout, [&client](time_t s, time_t us) { client.set_write_timeout(s, us); });
        // An empty token means that no bearer authorization is set at all, rather than one with an
        // empty value.
        if (!transport.bearerToken.isEmpty()) {
            client.set_bearer_token_auth(transport.bearerToken.toLatin1().toStdString());
        }
        bool tooLarge = false;
        const httplib::Result result
            = sendBounded(client, makeRequest(method, urlPath, body), transport.maxAnswerBytes, tooLarge);
        if (tooLarge) {
            // One record for the route, in place of the transport failure's.
            APPKIT_LOG(SeverityLevel::WARNING) << "Request " << urlPath << " answer is larger than "
                                               << transport.maxAnswerBytes << " bytes, dropped unread";
            call->setFailed(answerTooLargeError, errorToString(answerTooLargeError));
            return;
        }
        // No answer arrived at all, so the code is httplib's error number and not an HTTP status.
        if (!result) {
            const int number = static_cast<int>(result.error());
            const QString text = errorToString(number);
            APPKIT_LOG(SeverityLevel::WARNING)
                << "Request " << urlPath << " is failed with a code = " << number << ": " << text;
            call->setFailed(number, text);
            return;
        }
        handleAnswer(call, urlPath, result.value());
    } catch (const std::exception& e) {
        // One line without the throw location, cut: it may quote the answer.
        const std::string text = exception::logText(e);
        // A 500 sent by the server gives the same code, so only the text tells the two apart.
        APPKIT_LOG(SeverityLevel::WARNING) << "Request " << urlPath << " failed with a code = " << 500 << " " << text;
        call->setFailed(500, QString::fromStdString(text));
    }
}

// One request as its lane keeps it until a running place takes it.
struct Job
{
    // Taken when the call is run, so a later change of token, timeouts or limit does not touch a
    // request that already waits.
    std::shared_ptr<const HttpClient::Transport> transport;
    std::shared_ptr<detail::CallTicket> ticket;
    // Not owned. It is used only by whoever moved the ticket out of Queued, so a call that was
    // dropped or taken elsewhere is left alone.
    Call* call = nullptr;
    HttpMethod::Value method = HttpMethod::UNDEFINED;
    std::string urlPath;
    QJsonObject body;
    // Reads only: a later read of the same key replaces this one while it waits.
    std::string key;
    // Reads this one replaced while they waited: they take its outcome, since it answers the same question.
    std::vector<std::pair<std::shared_ptr<detail::CallTicket>, Call*>> followers;
};

// Reads that one read may answer for besides its own; past them the oldest is dropped, as a waiting call is.
constexpr std::size_t maxFollowers = 64;

// Moves a waiting call to dropped and reports it, when no running place has taken it yet.
void dropCall(const std::shared_ptr<detail::CallTicket>& ticket, Call* call, const std::string& urlPath,
              const char* why)
{
    int queued = detail::CallTicket::Queued;
    // Fails when a runner has started the call or someone else has dropped it; the report then
    // belongs to them and nothing happens here.
    if (ticket->state.compare_exchange_strong(queued, detail::CallTicket::Dropped)) {
        APPKIT_LOG(SeverityLevel::DEBUG) << "Request " << urlPath << " is cancelled" << why;
        call->setFailed(cancelledError, errorToString(cancelledError));
    }
}

// With the reads that followed it.
void dropWaiting(const Job& job, const char* why)
{
    dropCall(job.ticket, job.call, job.urlPath, why);
    for (const auto& [ticket, call] : job.followers) {
        dropCall(ticket, call, job.urlPath, why);
    }
}

} // namespace httpclient_impl

// A queue with its own limit of runners. Reads and commands have one each, so a row of slow
// commands cannot take the places of the reads, nor the other way round.
struct HttpClient::Lane
{
    // At least one place, also for a thread count of zero or less: without one, run() would never
    // start a runner and every call would wait for good.
    explicit Lane(int places, bool replacesSameKey)
        : places(std::max(places, 1))
        , replacesSameKey(replacesSameKey)
    {
    }

    const int places;
    // Set for reads only. Two equal commands are two actions and both have to be sent.
    const bool replacesSameKey;
    // Taken by the owner's thread to add or drop, and by the running places to take the next one.
    std::mutex mutex;
    // Guarded by mutex, as running is. The front is taken next, and in the lane of reads it is
    // also the first to go when the queue is full.
    std::deque<httpclient_impl::Job> waiting;
    // Runners started and not yet finished. run() raises it before the runner exists; the runner
    // lowers it itself when it finds the queue empty.
    int running = 0;
};

HttpClient::HttpClient(const ConnectionSettings& settings, int threads, QObject* parent)
    : QObject(parent)
    , m_transport(std::make_shared<const Transport>(Transport{settings, {}}))
    , m_pool(new QThreadPool(this))
    , m_reads(std::make_unique<Lane>(threads, true))
    , m_commands(std::make_unique<Lane>(threads, false))
    , m_settings(settings)
{
    // Room for both lanes at their limit, so that a runner never waits in the pool for one of the
    // other lane: with 4 threads asked for, the pool has 8.
    m_pool->setMaxThreadCount(m_reads->places + m_commands->places);
}

HttpClient::~HttpClient()
{
    // Set before anything else, so that a call run from a callback during destruction is marked as
    // dropped and not queued.
    m_closing = true;
    cancelQueued();
    // Runners hold references to the lanes and use the calls, so all must have ended before either
    // goes away. Requests already started are not broken off, so this can last as long as they do.
    m_pool->waitForDone();
    // Each started call reports once: the outcome its job left, or the cancellation. A callback may
    // run another call; that one is cancelled too.
    for (;;) {
        // Looked up anew in each round: the callback of the last delivery may have created or
        // deleted calls, which would make a kept list stale.
        const auto calls = findChildren<Call*>(QString(), Qt::FindDirectChildrenOnly);
        const auto pending = std::find_if(calls.begin(), calls.end(), [](const Call* call) {
            return call->m_started && !call->m_reported;
        });
        if (pending == calls.end()) {
            break;
        }
        Call* call = *pending;
        std::optional<detail::CallOutcome> outcome;
        {
            // Copied out so that the ticket's mutex is free again when deliver() runs.
            std::lock_guard<std::mutex> lock(call->m_ticket->mutex);
            outcome = call->m_ticket->outcome;
        }
        call->deliver(outcome ? *outcome
                              : detail::CallOutcome(detail::CallFailure {
                                  httpclient_impl::cancelledError, errorToString(httpclient_impl::cancelledError) }));
    }
}

Call* HttpClient::httpGet(QString path, QJsonObject params)
{
    return create(HttpMethod::GET, std::move(path), std::move(params));
}

Call* HttpClient::httpPost(QString path, QJsonObject body)
{
    return create(HttpMethod::POST, std::move(path), std::move(body));
}

Call* HttpClient::httpPut(QString path, QJsonObject body)
{
    return create(HttpMethod::PUT, std::move(path), std::move(body));
}

Call* HttpClient::httpDelete(QString path, QJsonObject body)
{
    return create(HttpMethod::DELETE, std::move(path), std::move(body));
}

// The client is given as the call's parent, and the destructor relies on that: it finds the calls
// still to be reported among its direct children. Nothing is queued here; run() does that.
Call* HttpClient::create(HttpMethod::Value method, QString path, QJsonObject body)
{
    return new Call(method, std::move(path), std::move(body), this);
}

// Queues the call in its lane and starts a runner if a place is free. Only an Idle ticket gets
// through, so running the same call twice sends it once. It reads m_transport without a lock, so
// it belongs on the same thread as the setters.
void HttpClient::run(Call* call)
{
    const std::shared_ptr<detail::CallTicket> ticket = call->m_ticket;
    int idle = detail::CallTicket::Idle;
    if (!ticket->state.compare_exchange_strong(idle, detail::CallTicket::Queued)) {
        return;
    }
    // Set before the check for closing, because the destructor reports only calls marked as
    // started.
    call->m_started = true;
    if (m_closing) {
        // Reported as cancelled by the destructor.
        ticket->state = detail::CallTicket::Dropped;
        return;
    }
    httpclient_impl::Job job{m_transport, ticket, call, call->method(),
                             strings::toUtf8(call->path(httpclient_impl::apiVersion)), call->body(), {}, {}};
    Lane& lane = laneOf(job.method);
    if (lane.replacesSameKey) {
        job.key = httpclient_impl::readKey(job.urlPath, job.body);
    }
    // Gathered under the lane's mutex but reported after it is released, so that logging and
    // reporting do not hold up the runners.
    std::vector<std::pair<httpclient_impl::Job, const char*>> dropped;
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(lane.mutex);
        // Only while every place is taken does a read wait; one that a free place takes at once is sent, so that
        // two reads given one after the other both go out.
        if (lane.replacesSameKey && lane.running >= lane.places) {
            const auto same = std::find_if(lane.waiting.begin(), lane.waiting.end(),
                                           [&job](const httpclient_impl::Job& waiting) { return waiting.key == job.key; });
            if (same != lane.waiting.end()) {
                // The earlier caller gets the later read's answer: the same question, answered no earlier.
                job.followers = std::move(same->followers);
                // Followers stand oldest first: when reads A, B and C of one key come in turn
                // while all places are taken, C waits with A and B behind it.
                job.followers.emplace_back(same->ticket, same->call);
                // Each replacement adds one follower, so taking off one is enough: at 65 the
                // oldest is dropped and 64 stay.
                if (job.followers.size() > httpclient_impl::maxFollowers) {
                    httpclient_impl::Job oldest;
                    oldest.ticket = job.followers.front().first;
                    oldest.call = job.followers.front().second;
                    oldest.urlPath = job.urlPath;
                    dropped.emplace_back(std::move(oldest), ": too many waiting");
                    job.followers.erase(job.followers.begin());
                }
                // The new job does not take over the freed position but goes to the back of the
                // queue below. Its followers had to be moved out before this, as the erased job is
                // gone.
                lane.waiting.erase(same);
            }
        }
        // Checked after the replacement, which has just freed a position: a repeated read
        // therefore pushes out no other one. Followers do not count towards the limit.
        if (lane.waiting.size() >= maxWaitingCalls) {
            if (!lane.replacesSameKey) {
                // A command waiting is never dropped for a later one: the later one is refused at once.
                dropped.emplace_back(std::move(job), ": too many waiting");
                // Leaves the ticket empty, which is how the check below knows that there is
                // nothing to queue.
                job = {};
            } else {
                // The oldest waiting read makes room, and the reads following it are dropped with
                // it.
                dropped.emplace_back(std::move(lane.waiting.front()), ": too many waiting");
                lane.waiting.pop_front();
            }
        }
        if (job.ticket) {
            lane.waiting.push_back(std::move(job));
        }
        // The place is counted here, under the lock, and not when the runner begins, so the limit
        // holds even while the pool has yet to start it. With 2 places and 1 running the count
        // becomes 2; the next call only waits.
        if (lane.running < lane.places) {
            ++lane.running;
            start = true;
        }
    }
    for (const auto& [waiting, why] : dropped) {
        httpclient_impl::dropWaiting(waiting, why);
    }
    if (start) {
        startRunner(lane);
    }
}

HttpClient::Lane& HttpClient::laneOf(HttpMethod::Value method) const
{
    // Everything but GET is a command, an unsupported method too; that one fails later in
    // makeRequest().
    return method == HttpMethod::GET ? *m_reads : *m_commands;
}

// The lane is captured by reference, which holds because the destructor waits for the pool before
// the lanes are destroyed.
void HttpClient::startRunner(Lane& lane)
{
    // A running place takes the waiting calls one after the other until none is left.
    m_pool->start(QRunnable::create([&lane]() {
        for (;;) {
            httpclient_impl::Job job;
            {
                std::lock_guard<std::mutex> lock(lane.mutex);
                if (lane.waiting.empty()) {
                    // Finding the queue empty and giving up the place happen under one lock.
                    // Otherwise run() could queue a job, still count this runner as busy and start
                    // none, and the job would be left waiting.
                    --lane.running;
                    return;
                }
                job = std::move(lane.waiting.front());
                lane.waiting.pop_front();
            }
            int queued = detail::CallTicket::Queued;
            // Fails if the call was dropped after it was queued; nothing is sent then, but its
            // followers are still answered below.
            if (job.ticket->state.compare_exchange_strong(queued, detail::CallTicket::Started)) {
                httpclient_impl::execute(*job.transport, job.call, job.method, job.urlPath, job.body);
            }
            std::optional<detail::CallOutcome> outcome;
            {
                std::lock_guard<std::mutex> lock(job.ticket->mutex);
                // Read back from the first call's ticket, to be copied to the followers. It is
                // empty if that call was dropped without leaving an outcome; the followers are
                // then reported as cancelled.
                outcome = job.ticket->outcome;
            }
            for (const auto& [ticket, call] : job.followers) {
                int waiting = detail::CallTicket::Queued;
                // Each follower has its own ticket, so one that was dropped in the meantime is
                // passed over and the others still get the answer.
                if (ticket->state.compare_exchange_strong(waiting, detail::CallTicket::Started)) {
                    call->post(outcome ? *outcome
                                       : detail::CallOutcome(detail::CallFailure{
                                           httpclient_impl::cancelledError,
                                           errorToString(httpclient_impl::cancelledError)}));
                }
            }
        }
    }));
}

void HttpClient::setAuthToken(const QString& token)
{
    m_authToken = token;
    // Counts for calls run from now on; those already waiting go out with the token they were
    // queued with.
    changeTransport([&token](Transport& transport) { transport.bearerToken = token; });
}

// Drops every waiting call, as it was meant for the old host. Requests already started finish with
// their old snapshot.
void HttpClient::setSettings(const ConnectionSettings& settings)
{
    cancelQueued();
    m_settings = settings;
    Transport transport{settings, {}};
    // Only the answer limit is carried over. The timeouts start again from the defaults of
    // Transport, and the bearer token has to be given again through setAuthToken().
    transport.maxAnswerBytes = m_transport->maxAnswerBytes;
    m_transport = std::make_shared<const Transport>(std::move(transport));
}

ConnectionSettings HttpClient::settings() const
{
    return m_settings;
}

// Gives a reference to the member, so its content changes with the next setSettings(); settings()
// returns a copy that does not.
const ConnectionSettings& HttpClient::networkSettings() const
{
    return m_settings;
}

QString HttpClient::authToken() const
{
    return m_authToken;
}

// Like the other timeout setters, it stores the value even after a warning, and it counts only for
// calls run afterwards.
void HttpClient::setReadTimeout(std::chrono::milliseconds timeout)
{
    httpclient_impl::checkTimeout(timeout);
    changeTransport([timeout](Transport& transport) { transport.readTimeout = timeout; });
}

void HttpClient::setWriteTimeout(std::chrono::milliseconds timeout)
{
    httpclient_impl::checkTimeout(timeout);
    changeTransport([timeout](Transport& transport) { transport.writeTimeout = timeout; });
}

void HttpClient::setConnectionTimeout(std::chrono::milliseconds timeout)
{
    httpclient_impl::checkTimeout(timeout);
    changeTransport([timeout](Transport& transport) { transport.connectionTimeout = timeout; });
}

std::chrono::milliseconds HttpClient::readTimeout() const
{
    return m_transport->readTimeout;
}

std::chrono::milliseconds HttpClient::writeTimeout() const
{
    return m_transport->writeTimeout;
}

std::chrono::milliseconds HttpClient::connectionTimeout() const
{
    return m_transport->connectionTimeout;
}

void HttpClient::setMaxAnswerBytes(std::size_t bytes)
{
    changeTransport([bytes](Transport& transport) { transport.maxAnswerBytes = bytes; });
}

std::size_t HttpClient::maxAnswerBytes() const
{
    return m_transport->maxAnswerBytes;
}

// Changes a copy and then puts it in place of the old transport. Queued and running jobs share the
// old one and read it from pool threads, so changing it in place would be a data race.
void HttpClient::changeTransport(const std::function<void(Transport&)>& change)
{
    auto transport = std::make_shared<Transport>(*m_transport);
    change(*transport);
    m_transport = std::move(transport);
}

void HttpClient::cancelQueued()
{
    for (Lane* lane : {m_reads.get(), m_commands.get()}) {
        std::deque<httpclient_impl::Job> waiting;
        {
            std::lock_guard<std::mutex> lock(lane->mutex);
            // Takes the whole queue at once under the lock and reports outside it. Runners can no
            // longer reach these jobs; they find the lane empty and leave. A job a runner took
            // before this goes on.
            waiting.swap(lane->waiting);
        }
        for (const auto& job : waiting) {
            httpclient_impl::dropWaiting(job, "");
        }
    }
}

} // namespace http
