#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>

class QObject;

namespace http {
class Call;
}

namespace qelcore {

class DeviceConnection;

// Runs a device client's request and reports its outcome on the connection under the path. An answer the
// success handler cannot read is logged ("Invalid answer to <path>: <text>") and not reported; a failure
// goes to the error handler, is reported and logged. Nothing runs once the context is gone, so an answer
// arriving after its client was destroyed reaches nothing.
void runReportedRequest(http::Call* call, const DeviceConnection& connection, QObject* context,
                        const QString& path, std::function<void(QJsonObject)> onSuccess,
                        std::function<void(int)> onError);

} // namespace qelcore
