#pragma once

#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

namespace qel::archive {

// What the service's settings files share: each is read whole, and the keys it holds that none of its readers knows
// are named to the operator.

// A settings file's YAML. A file that cannot be read throws std::runtime_error with the system's reason ("No such
// file or directory"), one that holds nothing "the file holds no settings"; a fault of its syntax yaml-cpp's
// exception, which names the place.
YAML::Node loadSettingsFile(const std::string& path);

// The keys of the mapping that are none of the known ones, in the file's order; a key that is no text (a list, a
// mapping) in its YAML form. None for a node that is no mapping.
std::vector<std::string> unknownKeys(const YAML::Node& node, const std::vector<std::string>& known);

// The record of an unknown key: Unknown key "<key>" in <file>: not used, the key escaped on one line.
std::string unknownKeyText(const std::string& key, const std::string& file);

} // namespace qel::archive
