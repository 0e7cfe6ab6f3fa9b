#pragma once

#include <QString>

namespace qelcore {

// A new random id of 20 digits and Latin letters, for a source that needs one.
QString generateDeviceId();

} // namespace qelcore
