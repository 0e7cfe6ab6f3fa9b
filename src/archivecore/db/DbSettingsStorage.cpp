/*
 * Turns the YAML settings file of the archive database into a DbSettings value, or into nothing.
 * Failures from loading, from a root that is no mapping and from decoding are gathered in one
 * text, which is logged once at the end together with the path. Decoding keeps the SQLite file
 * name as written; sqliteFilePath resolves it as a separate step.
 */
#include "archivecore/db/DbSettingsStorage.h"

#include "archivecore/db/DbSettingsVsYaml.h"
#include "archivecore/settings/SettingsFile.h"

#include "log/Logger.h"
#include "qttypes/FileLocations.h"
#include "qttypes/ExceptionText.h"

#include <yaml-cpp/yaml.h>

#include <exception>
#include <filesystem>

using appkit::logger::SeverityLevel;

namespace qel::archive::db {

std::string DbSettingsStorage::dbSettingsFilePath()
{
    return appkit::configFile("qel-archive-db.yaml");
}

std::string sqliteFilePath(const DbSettings::Sqlite& settings)
{
    if (std::filesystem::path(settings.fileName).is_absolute()) {
        return settings.fileName;
    }
    return appkit::cacheFile(settings.fileName);
}

std::optional<DbSettings> DbSettingsStorage::loadSettings() const
{
    const std::string path = dbSettingsFilePath();
    std::string failure;
    try {
        const YAML::Node root = loadSettingsFile(path);
        if (!root.IsMap()) {
            failure = "the file is no mapping of keys";
        } else {
            // Each unknown key once; they do not make the file unusable.
            for (const std::string& key : YAML::unknownDbSettingsKeys(root)) {
                // Logged before decoding, so a misspelt key is still reported when the decoding
                // then fails for the key it was meant to be.
                APPKIT_LOG(SeverityLevel::WARNING) << unknownKeyText(key, "archive db configs '" + path + "'");
            }
            DbSettings settings;
            // The result needs no check: decode answers false only for a root that is no mapping,
            // which is ruled out above.
            YAML::convert<DbSettings>::decode(root, settings);
            return settings;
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
