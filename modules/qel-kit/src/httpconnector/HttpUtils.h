#pragma once

#include <QJsonObject>
#include <QString>

namespace http {

// Text of a cpp-httplib client error number; "Unknown error" for 1 and any number without a text.
QString errorToString(int error);

// A copy of a JSON object for the log: the values of members whose names speak of a password, a token or a
// secret are replaced by "***", at any depth.
QJsonObject maskedForLog(const QJsonObject& object);

} // namespace http
