/*
 * Picks an errno constant for five of Qt's socket error codes and lets strerror word it, so the
 * message follows the code rather than the passed text; other codes get that text back unchanged.
 */
#include "httpconnector/SocketErrorText.h"

#include <cerrno>
#include <cstring>

namespace http {

QString socketErrorText(QAbstractSocket::SocketError error, const QString& qtText)
{
    switch (error)
    {
    case QAbstractSocket::ConnectionRefusedError:
        // A WebSocket whose handshake the peer refused carries this code too, with Qt's account of the answer.
        if (!qtText.isEmpty() && qtText != QLatin1String("Connection refused")
            && qtText != QLatin1String("Socket is not connected")) {
            return qtText;
        }
        // Reached with an empty text or one of the two generic ones: "Socket is not connected"
        // becomes the system's wording for ECONNREFUSED.
        return QString::fromUtf8(std::strerror(ECONNREFUSED));
    case QAbstractSocket::SocketTimeoutError:
        return QString::fromUtf8(std::strerror(ETIMEDOUT));
    case QAbstractSocket::AddressInUseError:
        return QString::fromUtf8(std::strerror(EADDRINUSE));
    case QAbstractSocket::SocketAccessError:
        return QString::fromUtf8(std::strerror(EACCES));
    case QAbstractSocket::SocketAddressNotAvailableError:
        return QString::fromUtf8(std::strerror(EADDRNOTAVAIL));
    default:
        return qtText;
    }
}

} // namespace http
