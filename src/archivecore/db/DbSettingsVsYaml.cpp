/*
 * Converts between the flat YAML mapping and DbSettings, and lists the keys that mapping may hold.
 * Decoding reads the driver first, because it decides which part's keys are then required; each
 * key is read through readKey, so a failure carries the name of its key. Encoding goes by the
 * parts that are present, not by the driver, so a value holding both parts writes both.
 */
#include "archivecore/db/DbSettingsVsYaml.h"

#include "archivecore/settings/SettingsFile.h"
#include "qttypes/Strings.h"

#include <optional>
#include <string>
#include <utility>

namespace YAML {

namespace {

const char* const driver = "driver";

using qel::archive::DriverKind;
using qel::archive::db::DbSettings;

// The read of one key; its failure names the key.
template <typename Read>
auto readKey(const Node& node, const char* key, Read read)
{
    // The node is const, so looking up an absent key gives an undefined node and adds nothing to
    // the mapping.
    const Node value = node[key];
    if (!value.IsDefined()) {
        throw InvalidDbSettingsKey(key, "missing");
    }
    try {
        return read(value);
    } catch (const InvalidDbSettingsKey&) {
        // It already names its key; the handler below would catch it too, as a std::exception, and
        // wrap it a second time.
        throw;
    } catch (const std::exception& error) {
        throw InvalidDbSettingsKey(key, error.what());
    }
}

// A value without text (a mapping, a list, or an empty value, which yaml-cpp would read as the text "null") is
// a bad conversion.
std::string readText(const Node& node, const char* key)
{
    return readKey(node, key, [](const Node& value) {
        if (!value.IsScalar()) {
            throw TypedBadConversion<std::string>(value.Mark());
        }
        return value.as<std::string>();
    });
}

} // namespace

InvalidDbSettingsKey::InvalidDbSettingsKey(std::string key, const std::string& what)
    : std::runtime_error(what)
    , m_key(std::move(key))
{
}

const std::string& InvalidDbSettingsKey::key() const
{
    return m_key;
}

const std::vector<DbSettingsKey>& dbSettingsKeys()
{
    using Postgres = DbSettings::PostgreSQL::Tag;
    // Must hold the same keys as decodePostgres and decodeSqlite read: a key left out here would
    // be read and still be reported as unknown.
    static const std::vector<DbSettingsKey> keys = {
        {driver, std::nullopt},
        {DbSettings::Sqlite::Tag::fileName, DriverKind::Sqlite},
        {Postgres::host, DriverKind::Postgres},
        {Postgres::port, DriverKind::Postgres},
        {Postgres::db, DriverKind::Postgres},
        {Postgres::user, DriverKind::Postgres},
        {Postgres::password, DriverKind::Postgres},
    };
    return keys;
}

std::vector<std::string> unknownDbSettingsKeys(const Node& node)
{
    std::vector<std::string> known;
    for (const DbSettingsKey& entry : dbSettingsKeys()) {
        known.emplace_back(entry.key);
    }
    return qel::archive::unknownKeys(node, known);
}

Node convert<DbSettings>::encode(const DbSettings& settings)
{
    Node node(NodeType::Map);
    // A value outside the enum gives the empty text, which decode refuses as an unknown driver.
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
        // Node::as turns this into a bad conversion exception; a direct caller has to look at the
        // result itself.
        return false;
    }
    const std::string text = readText(node, driver);
    const std::optional<DriverKind::Enum> kind = DriverKind::find(text);
    if (!kind) {
        // Escaped: the text is the operator's, and the record stays one line.
        throw InvalidDbSettingsKey(driver, "'" + strings::escapedForLog(text, 256)
                                               + "' is not a known driver (known: \"postgres\", \"sqlite\")");
    }
    // Set before the part is read: if a key of the part then throws, the settings hold the new
    // driver without its newly read part, so the caller must drop them.
    settings.driver = *kind;
    if (settings.driver == DriverKind::Postgres) {
        decodePostgres(node, settings);
    } else {
        // Only Sqlite is left, since find knows two drivers; a third one would need its own branch
        // here.
        decodeSqlite(node, settings);
    }
    return true;
}

void decodePostgres(const Node& node, DbSettings& settings)
{
    using Tag = DbSettings::PostgreSQL::Tag;
    DbSettings::PostgreSQL part;
    part.host = readText(node, Tag::host);
    // For a port of "abc", as<int> throws and readKey passes the failure on as
    // InvalidDbSettingsKey with the key "port".
    part.port = readKey(node, Tag::port, [](const Node& value) { return value.as<int>(); });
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
    // The name goes out as held, relative or absolute, so decodeSqlite reads the same text back.
    node[DbSettings::Sqlite::Tag::fileName] = settings.fileName;
}

} // namespace YAML
