#pragma once

#include <QAbstractSocket>
#include <QString>

namespace http {

// The system's own text of a socket failure ("Connection refused", "Address already in use") where Qt's error is
// one of them; else Qt's text. A refused WebSocket handshake keeps Qt's text, which says what the peer answered. Qt's socket may have replaced its text by the time a queued error reaches its user
// (a close after the failure says "Socket is not connected"), the error's code never.
QString socketErrorText(QAbstractSocket::SocketError error, const QString& qtText);

} // namespace http
