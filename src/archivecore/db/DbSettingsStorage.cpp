#include "archivecore/db/DbSettingsStorage.h"

#include "archivecore/db/DbSettingsVsYaml.h"

#include "log/Logger.h"
#include "qttypes/FileLocations.h"
#include "qttypes/ExceptionText.h"

#include <exception>

using appkit::logger::SeverityLevel;

namespace qel::archive::db {

std::string DbSettingsStorage::dbSettingsFilePath()
{
    return appkit::configFile("qel-archive-db.yaml");
}

DbSettings DbSettingsStorage::loadSettings() const
{
    const std::string path = dbSettingsFilePath();
    try {
        return YAML::LoadFile(path).as<DbSettings>();
    } catch (const std::exception& e) {
        // yaml-cpp's texts name the place of a fault, never a value, so the password stays out.
        APPKIT_LOG(SeverityLevel::WARNING) << "Unable to load archive db configs '" << path << "': " << exception::logText(e);
    }
    return DbSettings{};
}

} // namespace qel::archive::db
