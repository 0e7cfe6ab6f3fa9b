/*
 * Keeps the list of source settings in memory behind a mutex and mirrors it to a JSON file: the
 * constructor loads it, assign and the destructor write it. A file that exists but cannot be read
 * is renamed aside; if that fails too, saving is switched off so that the file is not overwritten.
 */
#include "archivecore/sources/SourcesSettingsStorage.h"

#include "core/archive/SourceSettingsVsJson.h"

#include "json/JsonObject.h"
#include "json/JsonUtilities.h"
#include "log/Logger.h"
#include "qttypes/FileLocations.h"
#include "qttypes/ExceptionText.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <exception>

namespace qel::archive::source {

using appkit::logger::SeverityLevel;
using qel::archive::core::SourceSettings;

namespace {

const QString sourcesKey = QStringLiteral("sources");

} // namespace

SourcesSettingsStorage::SourcesSettingsStorage(const QString& path)
    : path(path)
{
    load();
}

SourcesSettingsStorage::~SourcesSettingsStorage()
{
    save();
}

QString SourcesSettingsStorage::defaultPath()
{
    return QString::fromStdString(appkit::cacheFile("qel-archive_sources.json"));
}

std::vector<SourceSettings> SourcesSettingsStorage::sources() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return list;
}

// The list is replaced and written under one lock, so two callers cannot leave the file with an
// older list than the memory.
void SourcesSettingsStorage::assign(const std::vector<SourceSettings>& sources)
{
    const std::lock_guard<std::mutex> lock(mutex);
    list = sources;
    saveLocked();
}

void SourcesSettingsStorage::save() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    saveLocked();
}

void SourcesSettingsStorage::load()
{
    try {
        const QJsonObject object = json::fromFile(path);
        list = json::fromObject<std::vector<SourceSettings>>(object, sourcesKey);
        return;
    } catch (const std::exception& error) {
        APPKIT_LOG(SeverityLevel::WARNING) << "Unable to load archive sources: '" << path
                                           << "': " << json::failureText(error);
    }
    // With no file there is nothing to protect, so saving is left on and the first save creates
    // it.
    if (!QFileInfo::exists(path)) {
        return;
    }
    // The file holds what an operator set up: it is kept aside for repair instead of being replaced.
    const QString kept = path + ".broken-" + QDateTime::currentDateTimeUtc().toString("yyyyMMddTHHmmssZ");
    // QFile::rename does not overwrite, so a second failure within the same second ends below with
    // saving off.
    if (QFile::rename(path, kept)) {
        APPKIT_LOG(SeverityLevel::WARNING) << "Kept unreadable sources file as '" << kept << "'";
        return;
    }
    saving = false;
}

void SourcesSettingsStorage::saveLocked() const
{
    if (!saving) {
        if (!refusalLogged) {
            APPKIT_LOG(SeverityLevel::ERROR) << "Unreadable sources file '" << path
                                             << "' could not be set aside: the sources are not saved in this run";
            refusalLogged = true;
        }
        return;
    }
    // The destructor comes through here as well, where an escaping exception would end the
    // program; a failed write is therefore only logged.
    try {
        json::toFile(QJsonObject{{sourcesKey, json::toJson(list)}}, path);
    } catch (const std::exception& error) {
        APPKIT_LOG(SeverityLevel::WARNING) << "Unable to save archive sources: '" << path
                                           << "': " << json::failureText(error);
    }
}

} // namespace qel::archive::source
