#pragma once

#include "core/properties/RtspEntrySettings.h"

#include <yaml-cpp/yaml.h>

namespace YAML {

// {host, path, port, login, password, protocols}; "path" and "port" are required, an absent
// optional key leaves its field as it was. Failures are yaml-cpp's own exceptions.
template <>
struct convert<qelcore::RtspEntrySettings>
{
    static Node encode(const qelcore::RtspEntrySettings& settings);
    static bool decode(const Node& node, qelcore::RtspEntrySettings& settings);
};

} // namespace YAML
