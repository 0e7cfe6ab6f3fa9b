#pragma once

#include <QString>

namespace http {

// Text of a cpp-httplib client error number; "Unknown error" for 1 and any number without a text.
QString errorToString(int error);

} // namespace http
