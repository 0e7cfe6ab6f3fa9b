#pragma once

#include <QString>

#include <tuple>

// A text of a host, a colon and a port, as a user interface edits it.
namespace NetworkAddress {

using Value = QString;

// Host (everything before the last colon followed by the port) and port (0 to 65535);
// a text of another form throws exception::InvalidValue.
std::tuple<QString, int> parse(const Value& address);
void registerTypes();

} // namespace NetworkAddress

namespace qelcore {

// Host and port of a device service.
struct NetworkAddress
{
    QString host;
    int port = 0;

    bool operator==(const NetworkAddress& other) const;
    bool operator!=(const NetworkAddress& other) const;
};

} // namespace qelcore
