#include "archivecore/db/DbSettingsVsYaml.h"

#include <string>

namespace YAML {

namespace {

const char* const driver = "driver";

using qel::archive::DriverKind;
using qel::archive::db::DbSettings;

// An absent key throws yaml-cpp's InvalidNode; a value without text (a mapping, a list, or an empty
// value, which yaml-cpp would read as the text "null") its bad conversion.
std::string readText(const Node& node, const char* key)
{
    const Node value = node[key];
    if (value.IsDefined() && !value.IsScalar()) {
        throw TypedBadConversion<std::string>(value.Mark());
    }
    return value.as<std::string>();
}

} // namespace

Node convert<DbSettings>::encode(const DbSettings& settings)
{
    Node node(NodeType::Map);
    node[driver] = DriverKind::toString(settings.driver);
    if (settings.postgres) {
        encodePostgres(*settings.postgres, node);
    }
    if (settings.sqlite) {
        encodeSqlite(*settings.sqlite, node);
    }
    return node;
}

bool convert<DbSettings>::decode(const Node& node, DbSettings& settings)
{
    if (!node.IsMap()) {
        return false;
    }
    settings.driver = DriverKind::fromString(readText(node, driver));
    if (settings.driver == DriverKind::Postgres) {
        decodePostgres(node, settings);
    } else {
        decodeSqlite(node, settings);
    }
    return true;
}

void decodePostgres(const Node& node, DbSettings& settings)
{
    using Tag = DbSettings::PostgreSQL::Tag;
    DbSettings::PostgreSQL part;
    part.host = readText(node, Tag::host);
    part.port = node[Tag::port].as<int>();
    part.db = readText(node, Tag::db);
    part.user = readText(node, Tag::user);
    part.password = readText(node, Tag::password);
    settings.postgres = std::move(part);
}

void decodeSqlite(const Node& node, DbSettings& settings)
{
    DbSettings::Sqlite part;
    part.fileName = readText(node, DbSettings::Sqlite::Tag::fileName);
    settings.sqlite = std::move(part);
}

void encodePostgres(const DbSettings::PostgreSQL& settings, Node& node)
{
    using Tag = DbSettings::PostgreSQL::Tag;
    node[Tag::host] = settings.host;
    node[Tag::port] = settings.port;
    node[Tag::db] = settings.db;
    node[Tag::user] = settings.user;
    node[Tag::password] = settings.password;
}

void encodeSqlite(const DbSettings::Sqlite& settings, Node& node)
{
    node[DbSettings::Sqlite::Tag::fileName] = settings.fileName;
}

} // namespace YAML
