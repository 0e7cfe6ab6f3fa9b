#pragma once

#include <QTemporaryDir>

#include <filesystem>

namespace testsupport {

// Runs a test in a fresh working folder "<temporary>/bin", so that the service's relative folders
// ("../cache", "../tmp") lie inside the temporary folder; the previous working folder comes back at the end.
class WorkingFolder
{
public:
    WorkingFolder()
        : previous(std::filesystem::current_path())
    {
        const auto bin = root() / "bin";
        std::filesystem::create_directories(bin);
        std::filesystem::current_path(bin);
    }

    ~WorkingFolder()
    {
        std::filesystem::current_path(previous);
    }

    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

    std::filesystem::path root() const
    {
        return std::filesystem::path(folder.path().toStdString());
    }

private:
    QTemporaryDir folder;
    std::filesystem::path previous;
};

} // namespace testsupport
