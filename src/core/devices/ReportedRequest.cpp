/*
 * Attaches a success and an error handler to an HTTP call and starts it. Both check first that the
 * context still exists, then run the caller's handler, then report the result on the connection.
 */
#include "core/devices/ReportedRequest.h"

#include "core/devices/DeviceAuthentication.h"
#include "core/devices/DeviceConnection.h"
#include "httpconnector/Call.h"

#include "log/Logger.h"
#include "qttypes/Strings.h"
#include "qttypes/ExceptionText.h"

#include <QPointer>

#include <exception>

namespace qelcore {

using appkit::logger::SeverityLevel;

void runReportedRequest(http::Call* call, const DeviceConnection& connection, QObject* context,
                        const QString& path, std::function<void(QJsonObject)> onSuccess,
                        std::function<void(int)> onError)
{
    // Becomes null when the context is destroyed; a null context counts as gone from the start.
    const QPointer<QObject> alive(context);
    // A plain pointer, unlike alive: the connection must live as long as the context, the only
    // object checked before link is used.
    const DeviceConnection* link = &connection;
    call->onSuccess([link, alive, path, onSuccess = std::move(onSuccess)](const QJsonObject& answer) {
            if (!alive) {
                return;
            }
            // Without a handler the answer is not examined and counts as SUCCESS.
            if (onSuccess) {
                try {
                    onSuccess(answer);
                } catch (const std::exception& error) {
                    APPKIT_LOG(SeverityLevel::WARNING) << "Invalid answer to " << path << ": " << exception::logText(error);
                    return;
                }
            }
            link->reportOperationResult(path, OperationResult::SUCCESS);
        })
        ->onError([link, alive, path, onError = std::move(onError)](int code, const QString& text) {
            if (!alive) {
                return;
            }
            if (onError) {
                onError(code);
            }
            // The code may also be a transport error number. 401 becomes UNAUTHORIZED, for
            // example, and 500 UNKNOWN.
            link->reportOperationResult(path, toOperationResult(static_cast<http::HttpCode>(code)));
            // The text may be the device's answer.
            APPKIT_LOG(SeverityLevel::WARNING) << path << " failed: " << strings::peerTextForLog(text) << " (" << code
                                               << ")";
        })
        ->run();
}

} // namespace qelcore
