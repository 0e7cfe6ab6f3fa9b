#include "httpconnector/ConnectionSettingsVsYaml.h"

#include <QString>

#include <cstdint>
#include <string>

namespace YAML {

Node convert<http::ConnectionSettings>::encode(const http::ConnectionSettings& settings)
{
    Node node(NodeType::Map);
    node["host"] = settings.host.toStdString();
    node["port"] = settings.port;
    return node;
}

bool convert<http::ConnectionSettings>::decode(const Node& node, http::ConnectionSettings& settings)
{
    const Node host = node["host"];
    // yaml-cpp reads an empty value as the text "null"; an endpoint without a host is a mistake.
    if (host.IsDefined() && !host.IsScalar())
    {
        throw TypedBadConversion<std::string>(host.Mark());
    }
    settings.host = QString::fromStdString(host.as<std::string>());
    settings.port = node["port"].as<std::uint16_t>();
    return true;
}

} // namespace YAML
