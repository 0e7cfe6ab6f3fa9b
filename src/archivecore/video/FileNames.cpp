/*
 * Forms the URL paths and cache folders by joining ids below a fixed hls root. The URL form joins
 * the ids as they come, while the folder forms pass each id through one check first, so a bad id
 * ends in an exception and not in a path.
 */
#include "archivecore/video/FileNames.h"

#include "qttypes/Exceptions.h"
#include "qttypes/FileLocations.h"
#include "qttypes/Strings.h"

namespace qel::archive::video {

namespace {

// The id as one path component, or the refusal.
std::filesystem::path component(const QString& id)
{
    // Joining a path that starts with a slash would replace everything to its left, and a .. would
    // step up one folder. The comparison is with the whole id: a..b passes, .. and a/b do not.
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String("..") || id.contains(QLatin1Char('/'))
        || id.contains(QLatin1Char('\\')) || id.contains(QChar(0))) {
        BOOST_THROW_EXCEPTION(exception::InvalidValue()
                              << exception::ValueInfo(strings::toUtf8(id))
                              << exception::ExceptionInfo("Not a valid folder name"));
    }
    return std::filesystem::u8path(strings::toUtf8(id));
}

} // namespace

std::string FileNames::hlsUrlPath()
{
    return "/hls";
}

std::string FileNames::hlsUrlPath(const QString& deviceId, const QString& streamId)
{
    return hlsUrlPath() + "/" + strings::toUtf8(deviceId) + "/" + strings::toUtf8(streamId);
}

std::filesystem::path FileNames::hlsCachePath()
{
    return std::filesystem::path(appkit::cacheFile("")).parent_path() / "hls";
}

std::filesystem::path FileNames::hlsCachePath(const QString& deviceId)
{
    return hlsCachePath() / component(deviceId);
}

std::filesystem::path FileNames::hlsCachePath(const QString& deviceId, const QString& streamId)
{
    // Both ids are checked before anything is formed.
    auto device = component(deviceId);
    auto stream = component(streamId);
    return hlsCachePath() / device / stream;
}

} // namespace qel::archive::video
