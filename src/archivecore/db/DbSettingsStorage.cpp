#include "archivecore/db/DbSettingsStorage.h"

#include "archivecore/db/DbSettingsVsYaml.h"

#include "log/Logger.h"
#include "qttypes/FileLocations.h"
#include "qttypes/ExceptionText.h"
#include "qttypes/Strings.h"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>

using appkit::logger::SeverityLevel;

namespace qel::archive::db {

std::string DbSettingsStorage::dbSettingsFilePath()
{
    return appkit::configFile("qel-archive-db.yaml");
}

std::optional<DbSettings> DbSettingsStorage::loadSettings() const
{
    const std::string path = dbSettingsFilePath();
    std::string failure;
    try {
        std::ifstream file(path);
        if (!file) {
            failure = std::strerror(errno);
        } else {
            const YAML::Node root = YAML::Load(file);
            if (!root.IsDefined() || root.IsNull()) {
                failure = "the file holds no settings";
            } else if (!root.IsMap()) {
                failure = "the file is no mapping of keys";
            } else {
                // Each unknown key once; they do not make the file unusable.
                for (const auto& entry : root) {
                    const std::string key = entry.first.IsScalar() ? entry.first.Scalar() : YAML::Dump(entry.first);
                    if (!YAML::isDbSettingsKey(key)) {
                        APPKIT_LOG(SeverityLevel::WARNING) << "Unknown key \"" << strings::escapedForLog(key, 256)
                                                           << "\" in archive db configs '" << path << "': not used";
                    }
                }
                DbSettings settings;
                YAML::convert<DbSettings>::decode(root, settings);
                return settings;
            }
        }
    } catch (const YAML::InvalidDbSettingsKey& e) {
        // yaml-cpp's texts name the place of a fault, never a value, so the password stays out.
        failure = "invalid key \"" + e.key() + "\": " + exception::logText(e);
    } catch (const std::exception& e) {
        failure = exception::logText(e);
    }
    APPKIT_LOG(SeverityLevel::ERROR) << "Unable to load archive db configs '" << path << "': " << failure;
    return std::nullopt;
}

} // namespace qel::archive::db
