#include "httpconnector/WebSocketClientImpl.h"

#include "json/JsonUtilities.h"
#include "json/FromJson.h"
#include "json/parsers/QString.h"
#include "log/Logger.h"
#include "qttypes/Exceptions.h"
#include "qttypes/ExceptionText.h"

#include <QWebSocket>

#include <utility>

namespace http {

using appkit::logger::SeverityLevel;

WebSocketClientImpl::WebSocketClientImpl(QWebSocket* socket, QObject* parent, bool strict)
    : QObject(parent)
    , m_socket(socket)
    , m_strict(strict)
{
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, &WebSocketClientImpl::handleMessage);
    connect(m_socket, &QWebSocket::textMessageReceived, this,
            [this](const QString& text) { handleMessage(text.toUtf8()); });
}

void WebSocketClientImpl::registerHandler(const MessageHandler& handler)
{
    m_handler = handler;
}

void WebSocketClientImpl::registerHandler(const QString& type, const MessageHandler& handler)
{
    if (!m_typeHandlers.emplace(type, handler).second) {
        BOOST_THROW_EXCEPTION(exception::DuplicateEntity() << exception::ExceptionInfo(strings::toUtf8(type)));
    }
}

void WebSocketClientImpl::unregisterHandler(const QString& type)
{
    m_typeHandlers.erase(type);
}

void WebSocketClientImpl::unregisterHandler()
{
    m_handler = nullptr;
}

const QByteArray& WebSocketClientImpl::currentMessage() const
{
    return m_currentMessage;
}

void WebSocketClientImpl::handleMessage(const QByteArray& bytes)
{
    // A handler that runs the event loop may bring the next message in; the outer one is its own again after.
    const QByteArray outer = std::exchange(m_currentMessage, bytes);
    try {
        handleJson(json::fromByteArray(bytes));
    } catch (const std::exception& e) {
        // The reader's or handler's text may quote the device's message.
        APPKIT_LOG(SeverityLevel::ERROR) << "WebSocket message handling failed: " << exception::logText(e);
    }
    m_currentMessage = outer;
}

void WebSocketClientImpl::handleJson(const QJsonObject& object)
{
    // Copies, so that a handler that unregisters itself is not destroyed while it runs.
    if (m_handler) {
        const MessageHandler handler = m_handler;
        handler(object);
    }
    if (m_typeHandlers.empty()) {
        return;
    }
    const auto type = json::fromObject<QString>(object, QStringLiteral("type"));
    const auto found = m_typeHandlers.find(type);
    if (found != m_typeHandlers.end()) {
        // An empty handler fails here as a bad function call, logged like any handler failure.
        const MessageHandler typeHandler = found->second;
        typeHandler(object);
        return;
    }
    if (!m_handler && m_strict) {
        BOOST_THROW_EXCEPTION(exception::MissingEntity() << exception::ExceptionInfo(strings::toUtf8(type)));
    }
}

} // namespace http
