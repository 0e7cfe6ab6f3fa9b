#include "qel-archive/TreeLock.h"

#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace qel::archive::server {

using appkit::logger::SeverityLevel;

namespace {

// The tree is the working folder's parent, named as the system resolves it, so that two ways of writing one path
// are one tree in the record.
std::string treeText()
{
    std::error_code error;
    const auto tree = std::filesystem::canonical("..", error);
    return strings::escapedForLog(error ? std::string("..") : tree.string(), 1024);
}

// The pid the holder wrote, for a holder the system does not name (one in another pid namespace).
std::string writtenPid(int descriptor)
{
    char text[32] = {};
    const ssize_t read = ::pread(descriptor, text, sizeof(text) - 1, 0);
    std::string pid;
    for (ssize_t i = 0; i < read && text[i] >= '0' && text[i] <= '9'; ++i) {
        pid += text[i];
    }
    return pid.empty() ? std::string("unknown") : pid;
}

std::string holderPid(int descriptor)
{
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(descriptor, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK && probe.l_pid > 0) {
        return std::to_string(probe.l_pid);
    }
    return writtenPid(descriptor);
}

} // namespace

const char* const TreeLock::fileName = "../cache/qel-archive.lock";

TreeLock::~TreeLock()
{
    if (m_descriptor >= 0) {
        ::close(m_descriptor);
    }
}

bool TreeLock::take()
{
    // Never passed to a child process: the lock is this process's alone.
    m_descriptor = ::open(fileName, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_descriptor < 0) {
        const int reason = errno;
        APPKIT_LOG(SeverityLevel::ERROR) << "Can't lock the tree '" << treeText() << "' with " << fileName << ": "
                                         << std::strerror(reason);
        return false;
    }
    // A lock of the process, so that the system names its holder to the next one who asks.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(m_descriptor, F_SETLK, &whole) != 0) {
        const int reason = errno;
        if (reason == EACCES || reason == EAGAIN) {
            APPKIT_LOG(SeverityLevel::ERROR)
                << "Another qel-archive (pid " << holderPid(m_descriptor) << ") runs from the tree '" << treeText()
                << "' and holds " << fileName << ": this start ends";
        } else {
            APPKIT_LOG(SeverityLevel::ERROR) << "Can't lock the tree '" << treeText() << "' with " << fileName
                                             << ": " << std::strerror(reason);
        }
        ::close(m_descriptor);
        m_descriptor = -1;
        return false;
    }
    // For an operator who looks: the pid of the service that holds the tree.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(m_descriptor, 0) != 0 || ::pwrite(m_descriptor, pid.data(), pid.size(), 0) < 0) {
        const int reason = errno;
        APPKIT_LOG(SeverityLevel::WARNING) << "Can't write the pid into " << fileName << ": " << std::strerror(reason);
    }
    return true;
}

} // namespace qel::archive::server
