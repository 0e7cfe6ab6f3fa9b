/*
 * Stores a host and port as a YAML map and reads them back through yaml-cpp's convert template.
 */
#include "core/properties/NetworkAddressVsYaml.h"

#include "qttypes/Strings.h"

#include <cstdint>

namespace YAML {

Node convert<qelcore::NetworkAddress>::encode(const qelcore::NetworkAddress& address)
{
    Node node;
    node["host"] = strings::toUtf8(address.host);
    node["port"] = address.port;
    return node;
}

bool convert<qelcore::NetworkAddress>::decode(const Node& node, qelcore::NetworkAddress& address)
{
    address.host = QString::fromStdString(node["host"].as<std::string>());
    // Reading into 16 bits makes yaml-cpp reject a port such as 65536.
    address.port = node["port"].as<std::uint16_t>();
    return true;
}

} // namespace YAML
