/*
 * Opens and parses a YAML settings file, turning failures into exceptions, then finds and words
 * the keys that a caller's list does not hold.
 */
#include "archivecore/settings/SettingsFile.h"

#include "qttypes/Strings.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace qel::archive {

YAML::Node loadSettingsFile(const std::string& path)
{
    std::ifstream file(path);
    if (!file) {
        throw std::runtime_error(std::strerror(errno));
    }
    YAML::Node root = YAML::Load(file);
    // An empty file, or one of comments alone, parses without an error to a null node, so it is
    // refused here.
    if (!root.IsDefined() || root.IsNull()) {
        throw std::runtime_error("the file holds no settings");
    }
    return root;
}

std::vector<std::string> unknownKeys(const YAML::Node& node, const std::vector<std::string>& known)
{
    std::vector<std::string> unknown;
    if (!node.IsMap()) {
        return unknown;
    }
    for (const auto& entry : node) {
        std::string key = entry.first.IsScalar() ? entry.first.Scalar() : YAML::Dump(entry.first);
        // The match is exact, case included: "Tracks" is unknown where "tracks" is known.
        if (std::none_of(known.begin(), known.end(), [&key](const std::string& name) { return key == name; })) {
            unknown.push_back(std::move(key));
        }
    }
    return unknown;
}

std::string unknownKeyText(const std::string& key, const std::string& file)
{
    return "Unknown key \"" + strings::escapedForLog(key, 256) + "\" in " + file + ": not used";
}

} // namespace qel::archive
