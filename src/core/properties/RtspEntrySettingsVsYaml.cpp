/*
 * Maps camera stream settings to a YAML map and back through yaml-cpp's convert hook, which
 * node.as<RtspEntrySettings>() calls on a default-constructed target. Decoding writes into the
 * given object field by field, so a throw on path or port can come after host has been replaced.
 */
#include "core/properties/RtspEntrySettingsVsYaml.h"

#include "qttypes/Strings.h"

#include <cstdint>

using zef::gst::RtspProtocols;

namespace YAML {

namespace {

QString text(const Node& node)
{
    return QString::fromStdString(node.as<std::string>());
}

} // namespace

Node convert<qelcore::RtspEntrySettings>::encode(const qelcore::RtspEntrySettings& settings)
{
    Node node;
    node["host"] = strings::toUtf8(settings.host);
    node["path"] = strings::toUtf8(settings.path);
    node["port"] = settings.port;
    node["login"] = strings::toUtf8(settings.login);
    node["password"] = strings::toUtf8(settings.password);
    node["protocols"] = strings::toUtf8(RtspProtocols::protocolsToString(settings.protocols));
    return node;
}

bool convert<qelcore::RtspEntrySettings>::decode(const Node& node, qelcore::RtspEntrySettings& settings)
{
    if (const Node host = node["host"])
        settings.host = text(host);
    settings.path = text(node["path"]);
    // Reading as 16 bits makes the conversion itself reject a port such as 70000; an absent key
    // throws here too.
    settings.port = node["port"].as<std::uint16_t>();
    if (const Node login = node["login"])
        settings.login = text(login);
    if (const Node password = node["password"])
        settings.password = text(password);
    if (const Node protocols = node["protocols"])
        settings.protocols = RtspProtocols::parseToProtocols(text(protocols));
    return true;
}

} // namespace YAML
