#pragma once

#include "archivecore/db/DbSettings.h"

#include <yaml-cpp/yaml.h>

namespace YAML {

// One flat mapping: "driver" and that driver's keys at the top level; keys of the other driver and any
// others are ignored. Every failure is an exception (yaml-cpp's InvalidNode for an absent key, its bad
// conversion for a wrong value or a root that is not a mapping, std::invalid_argument for an unknown
// driver text); decode never answers false for a mapping.
template <>
struct convert<qel::archive::db::DbSettings>
{
    static Node encode(const qel::archive::db::DbSettings& settings);
    static bool decode(const Node& node, qel::archive::db::DbSettings& settings);
};

// Each part is set only once all of its keys are read.
void decodePostgres(const Node& node, qel::archive::db::DbSettings& settings);
void decodeSqlite(const Node& node, qel::archive::db::DbSettings& settings);
void encodePostgres(const qel::archive::db::DbSettings::PostgreSQL& settings, Node& node);
void encodeSqlite(const qel::archive::db::DbSettings::Sqlite& settings, Node& node);

} // namespace YAML
