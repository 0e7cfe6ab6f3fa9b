#pragma once

// What the benchmarks share whatever they measure: the median of their rounds, the service's kind of log set-up,
// a process's resident memory, a file's text, the environment and the service's folder layout around the working
// folder.

#include <QDir>
#include <QProcessEnvironment>
#include <QString>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace bench_support {

// The middle value; the mean of the two middle ones for an even count; 0 for none.
inline double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The service's kind of log set-up: a file that takes INFO and above, so that the records below are not even
// opened. The settings file "bench.log.ini" and the log "bench.log" lie in the folder; the settings' path is
// returned.
inline std::string writeLogSettings(const QString& folder)
{
    const std::string path = QDir(folder).filePath(QStringLiteral("bench.log.ini")).toStdString();
    std::ofstream file(path, std::ios::trunc);
    file << "[Sinks.File]\n"
            "Destination=TextFile\n"
            "FileName=\""
         << QDir(folder).filePath(QStringLiteral("bench.log")).toStdString()
         << "\"\n"
            "AutoFlush=true\n"
            "Filter=\"%Severity% >= INFO\"\n"
            "Format=\"[%TimeStamp%] [%Severity%] %Message%\"\n";
    return path;
}

// Resident memory of a process in MiB, read from its status file ("VmRSS:"); 0 when it cannot be read (the
// process has gone).
inline double residentMiBIn(const std::string& statusFile)
{
    std::ifstream status(statusFile);
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            double kibibytes = 0;
            status >> kibibytes;
            return kibibytes / 1024;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

// Resident memory of this process, in MiB; 0 when it cannot be read.
inline double residentMiB()
{
    return residentMiBIn("/proc/self/status");
}

// Resident memory of another process, in MiB; 0 when it cannot be read (the process has gone).
inline double residentMiBOf(long long pid)
{
    return residentMiBIn("/proc/" + std::to_string(pid) + "/status");
}

// The whole content of a file; empty when it cannot be read.
inline std::string readText(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// An environment variable's value; empty when it is not set.
inline std::string env(const char* name)
{
    return QProcessEnvironment::systemEnvironment().value(QString::fromLatin1(name)).toStdString();
}

// bin/ and cache/ below a root, bin/ the working folder while the object lives, so that the service's relative
// folders ("../cache") lie below the root; the previous working folder comes back at the end.
class WorkTree
{
public:
    explicit WorkTree(const std::filesystem::path& root)
        : m_previous(std::filesystem::current_path())
    {
        std::filesystem::create_directories(root / "bin");
        std::filesystem::create_directories(root / "cache");
        std::filesystem::current_path(root / "bin");
    }

    ~WorkTree()
    {
        std::error_code ignored;
        std::filesystem::current_path(m_previous, ignored);
    }

    WorkTree(const WorkTree&) = delete;
    WorkTree& operator=(const WorkTree&) = delete;

private:
    std::filesystem::path m_previous;
};

} // namespace bench_support
