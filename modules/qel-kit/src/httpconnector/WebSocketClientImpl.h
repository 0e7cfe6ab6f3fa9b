#pragma once

#include "httpconnector/WebSocketClient.h"

#include <QByteArray>
#include <QObject>

#include <map>

class QWebSocket;

namespace http {

// Receives only: never sends on the socket, never opens or closes it.
class WebSocketClientImpl : public QObject, public WebSocketClient
{
    Q_OBJECT
public:
    // The socket is not owned and outlives the dispatcher. With strict set, a message whose type no
    // handler takes is logged as an error.
    WebSocketClientImpl(QWebSocket* socket, QObject* parent, bool strict);

    void registerHandler(const MessageHandler& handler) override;
    void registerHandler(const QString& type, const MessageHandler& handler) override;
    void unregisterHandler(const QString& type) override;
    void unregisterHandler() override;
    const QByteArray& currentMessage() const override;

    // One message, text or binary; every failure is logged and drops only this message.
    void handleMessage(const QByteArray& bytes);
    void handleJson(const QJsonObject& object);

private:
    QWebSocket* m_socket;
    std::map<QString, MessageHandler> m_typeHandlers;
    MessageHandler m_handler;
    bool m_strict;
    QByteArray m_currentMessage;
};

} // namespace http
