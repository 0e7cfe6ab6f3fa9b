#pragma once

#include "core/properties/NetworkAddress.h"

#include <yaml-cpp/yaml.h>

namespace YAML {

// {host: text, port: 0..65535}; failures are yaml-cpp's own exceptions.
template <>
struct convert<qelcore::NetworkAddress>
{
    static Node encode(const qelcore::NetworkAddress& address);
    static bool decode(const Node& node, qelcore::NetworkAddress& address);
};

} // namespace YAML
