/*
 * Reads and raises the process's soft RLIMIT_NOFILE through getrlimit and setrlimit.
 */
#include "httpconnector/OpenFileLimit.h"

#include "log/Logger.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace http {

void raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
    {
        return;
    }
    // Raising the soft limit up to the hard one needs no privilege: 1024 soft with 4096 hard
    // becomes 4096.
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
    {
        APPKIT_LOG(appkit::logger::SeverityLevel::WARNING)
            << "The open file limit stays below its hard limit: " << std::strerror(errno);
    }
}

std::optional<std::size_t> openFileLimit()
{
    rlimit limit{};
    // RLIM_INFINITY is a marker, not a usable count.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    {
        return std::nullopt;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

} // namespace http
