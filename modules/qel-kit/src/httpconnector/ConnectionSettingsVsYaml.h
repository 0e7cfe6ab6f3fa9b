#pragma once

#include "httpconnector/ConnectionSettings.h"

#include <yaml-cpp/yaml.h>

namespace YAML {

// host: text, port: 0..65535. Every failure is yaml-cpp's exception (InvalidNode for an absent key,
// a bad conversion otherwise); decode never answers false.
template <>
struct convert<http::ConnectionSettings>
{
    static Node encode(const http::ConnectionSettings& settings);
    static bool decode(const Node& node, http::ConnectionSettings& settings);
};

} // namespace YAML
