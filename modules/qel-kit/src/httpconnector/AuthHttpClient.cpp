/*
 * Logs in at a remote route over HTTP and turns the answer into a token pair. A login runs on a
 * pool thread: it builds a fresh connection, posts an empty request under the body bound, checks
 * the result and parses the JSON. A failed step throws an exception, which login catches and logs,
 * so callers see empty tokens and a signal instead. The worker reads the endpoint, the credentials
 * and the bound without a lock, so they must stay unchanged while a login runs.
 */
#include "httpconnector/AuthHttpClient.h"

#include "httpconnector/AuthUtils.h"
#include "httpconnector/BoundedExchange.h"
#include "httpconnector/HttpClient.h"
#include "httpconnector/Httplib.h"
#include "httpconnector/HttpUtils.h"

#include "log/Logger.h"
#include "qttypes/Exceptions.h"
#include "qttypes/ExceptionText.h"

#include <QtConcurrent/QtConcurrentRun>

namespace http {

using appkit::logger::SeverityLevel;

namespace authclient_impl {

const std::string loginPath = "/api/v1/login";

bool isJson(const std::string& contentType)
{
    // The media type decides; parameters such as a character set do not.
    return mediaType(contentType) == "application/json";
}

} // namespace authclient_impl

AuthHttpClient::AuthHttpClient(const ConnectionSettings& endpoint, const Credentials& credentials, QObject* parent)
    : QObject(parent)
    , m_endpoint(endpoint)
    , m_credentials(credentials)
    , m_maxAnswerBytes(HttpClient::defaultMaxAnswerBytes)
{
    // Registered under the name the signal is declared with, so that a queued connection can carry
    // the tokens from the worker thread to a receiver's thread.
    qRegisterMetaType<AuthTokens>("http::AuthTokens");
}

AuthHttpClient::~AuthHttpClient() = default;

void AuthHttpClient::setConnectionSettings(const ConnectionSettings& endpoint)
{
    m_endpoint = endpoint;
}

const ConnectionSettings& AuthHttpClient::connectionSettings() const
{
    return m_endpoint;
}

void AuthHttpClient::setCredentials(const Credentials& credentials)
{
    m_credentials = credentials;
}

const Credentials& AuthHttpClient::credentials() const
{
    return m_credentials;
}

void AuthHttpClient::setMaxAnswerBytes(std::size_t bytes)
{
    m_maxAnswerBytes = bytes;
}

std::size_t AuthHttpClient::maxAnswerBytes() const
{
    return m_maxAnswerBytes;
}

QFuture<AuthTokens> AuthHttpClient::authenticate(const Token& refreshToken)
{
    // The token is copied into the task, but the object is used through its pointer and has to
    // live until the future ends.
    return QtConcurrent::run([this, refreshToken]() { return login(refreshToken); });
}

AuthTokens AuthHttpClient::login(const Token& token)
{
    // Declared outside the try block, because the handler below reads it to word the record.
    bool tooLarge = false;
    try {
        const auto client = createConnection(token);
        httplib::Request request;
        request.method = "POST";
        request.path = authclient_impl::loginPath;
        const httplib::Result result = sendBounded(*client, request, m_maxAnswerBytes, tooLarge);
        // Tested before checkResult, so that a dropped answer gets its own error number and not
        // the one the broken-off exchange ended with.
        if (tooLarge) {
            BOOST_THROW_EXCEPTION(exception::http::Exception()
                                  << exception::http::ReceivedStatus(answerTooLargeError)
                                  << exception::http::ResponseMessage("Authentication request failed"));
        }
        checkResult(result);
        const AuthTokens tokens = parseAuthResponseBody(QByteArray::fromStdString(result->body));
        emit authenticated(tokens);
        return tokens;
    } catch (const exception::http::Exception& e) {
        // Either pointer is null when the exception does not carry that value. A refusal with 401
        // is logged as error 0 and status 401, a transport failure as its own number and status
        // 500.
        const int* error = boost::get_error_info<exception::http::ReceivedStatus>(e);
        const HttpCode* status = boost::get_error_info<exception::http::ResponseStatus>(e);
        // A dropped answer says so in the same record, with the route and the bound.
        APPKIT_LOG(SeverityLevel::WARNING)
            << "Authentication request failed. Error = " << (error ? *error : 0)
            << ", status = " << static_cast<int>(status ? *status : HttpCode::InternalServerError)
            << (tooLarge ? ": answer of " + authclient_impl::loginPath + " is larger than "
                               + std::to_string(m_maxAnswerBytes) + " bytes, dropped unread"
                         : std::string());
    } catch (const std::exception& e) {
        // The reader's text may quote the device's answer.
        APPKIT_LOG(SeverityLevel::WARNING)
            << "Authentication request failed with a code = " << 500 << " " << exception::logText(e);
    }
    // Both handlers end here; a successful login has returned before.
    emit authenticationFailed();
    return {};
}

std::unique_ptr<httplib::Client> AuthHttpClient::createConnection(const Token& token) const
{
    auto client = std::make_unique<httplib::Client>(strings::toUtf8(m_endpoint.host), m_endpoint.port);
    // Three seconds for connecting; the time for reading the answer is not set here.
    client->set_connection_timeout(3, 0);
    if (!token.value.isEmpty()) {
        client->set_bearer_token_auth(token.value.toLatin1().toStdString());
    } else {
        // Exactly the credentials given: an empty password goes as it is.
        client->set_basic_auth(strings::toUtf8(m_credentials.login), strings::toUtf8(m_credentials.password));
    }
    return client;
}

// Goes from the transport to the status to the content type, since the later checks read an answer
// that exists only when the first one passed. Other successful statuses, such as 204, are refused
// too, as tokens are expected in the body.
void AuthHttpClient::checkResult(const httplib::Result& result)
{
    if (!result) {
        BOOST_THROW_EXCEPTION(exception::http::Exception()
                              << exception::http::ReceivedStatus(static_cast<int>(result.error()))
                              << exception::http::ResponseMessage("Authentication request failed"));
    }
    if (result->status != 200) {
        BOOST_THROW_EXCEPTION(exception::http::Exception()
                              << exception::http::ResponseStatus(static_cast<HttpCode>(result->status))
                              << exception::http::ResponseMessage(result->body));
    }
    // A missing header is checked as an empty text.
    const std::string contentType = result->has_header("Content-Type") ? result->get_header_value("Content-Type") : "";
    if (!authclient_impl::isJson(contentType)) {
        BOOST_THROW_EXCEPTION(exception::http::Exception()
                              << exception::http::ResponseStatus(HttpCode::UnsupportedMediaType)
                              << exception::http::ResponseMessage("Response content type error"));
    }
}

} // namespace http
