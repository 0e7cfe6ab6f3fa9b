#pragma once

#include "archivecore/db/DbSettings.h"

#include <yaml-cpp/yaml.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace YAML {

// One flat mapping: "driver" and that driver's keys at the top level; keys of the other driver and any
// others are ignored. A failure of a key is InvalidDbSettingsKey (a key absent, a wrong value, a driver text that
// is none of the two); decode answers false for a root that is no mapping.
template <>
struct convert<qel::archive::db::DbSettings>
{
    static Node encode(const qel::archive::db::DbSettings& settings);
    static bool decode(const Node& node, qel::archive::db::DbSettings& settings);
};

// A key of the settings file that cannot be used, and what is wrong with it ("missing", yaml-cpp's text of a
// value that does not convert, or the known drivers for an unknown one).
class InvalidDbSettingsKey : public std::runtime_error
{
public:
    InvalidDbSettingsKey(std::string key, const std::string& what);
    const std::string& key() const;

private:
    std::string m_key;
};

// One key the database settings file may hold, and the driver whose part it is (none: "driver" itself, which every
// file needs). Every key of a driver's part is required when the file names that driver.
struct DbSettingsKey
{
    const char* key;
    std::optional<qel::archive::DriverKind::Enum> driver;
};

// Every key the reader takes, in the order of the shipped file.
const std::vector<DbSettingsKey>& dbSettingsKeys();

// The keys of the mapping that are none of dbSettingsKeys(), in the file's order.
std::vector<std::string> unknownDbSettingsKeys(const Node& node);

// Each part is set only once all of its keys are read.
void decodePostgres(const Node& node, qel::archive::db::DbSettings& settings);
void decodeSqlite(const Node& node, qel::archive::db::DbSettings& settings);
void encodePostgres(const qel::archive::db::DbSettings::PostgreSQL& settings, Node& node);
void encodeSqlite(const qel::archive::db::DbSettings::Sqlite& settings, Node& node);

} // namespace YAML
