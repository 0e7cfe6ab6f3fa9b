#pragma once

#include <QString>

#include <filesystem>
#include <string>

namespace qel::archive::video {

// The one place where the folders of the recordings and their URL paths are formed. Nothing here touches
// the disk.
class FileNames
{
public:
    FileNames() = delete;

    // "/hls", the URL path of the HLS folder.
    static std::string hlsUrlPath();
    // "/hls/<deviceId>/<streamId>", ids as UTF-8, nothing escaped.
    static std::string hlsUrlPath(const QString& deviceId, const QString& streamId);

    // "../cache/hls". Every id below is used as exactly one path component: an id that is empty, "." or
    // "..", or holds "/", "\" or a zero character throws exception::InvalidValue, so no path leaves the folder.
    static std::filesystem::path hlsCachePath();
    static std::filesystem::path hlsCachePath(const QString& deviceId);
    static std::filesystem::path hlsCachePath(const QString& deviceId, const QString& streamId);
};

} // namespace qel::archive::video
