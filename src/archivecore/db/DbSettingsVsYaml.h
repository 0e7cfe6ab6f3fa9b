#pragma once

#include "archivecore/db/DbSettings.h"

#include <yaml-cpp/yaml.h>

#include <stdexcept>
#include <string>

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

// The keys a settings file may hold: "driver" and the keys of both drivers.
bool isDbSettingsKey(const std::string& key);

// Each part is set only once all of its keys are read.
void decodePostgres(const Node& node, qel::archive::db::DbSettings& settings);
void decodeSqlite(const Node& node, qel::archive::db::DbSettings& settings);
void encodePostgres(const qel::archive::db::DbSettings::PostgreSQL& settings, Node& node);
void encodeSqlite(const qel::archive::db::DbSettings::Sqlite& settings, Node& node);

} // namespace YAML
