#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>

namespace http {

// Hands the JSON messages of a feed to one catch-all handler and to at most one handler per "type".
class WebSocketClient
{
public:
    using MessageHandler = std::function<void(const QJsonObject&)>;

    virtual ~WebSocketClient() = default;

    // Replaces the catch-all handler; an empty handler clears it.
    virtual void registerHandler(const MessageHandler& handler) = 0;
    // Throws exception::DuplicateEntity when the type already has a handler; that one stays.
    virtual void registerHandler(const QString& type, const MessageHandler& handler) = 0;
    virtual void unregisterHandler(const QString& type) = 0;
    virtual void unregisterHandler() = 0;

    // While handlers run: the bytes of the message they were given, as received; empty otherwise.
    virtual const QByteArray& currentMessage() const = 0;
};

} // namespace http
