#pragma once

// Files that a time-zone id naming a path would open from the zone folder: a named pipe (opening it to read
// waits for a writer, for good) and a copy of a real zone file (it would read as a zone). The ids climb out of the
// zone folder with "../".

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

class ZoneFileTrap
{
public:
    ZoneFileTrap()
        // Short names under /tmp: the zone database takes short path components only.
        : m_folder(QStringLiteral("/tmp/qeltz-XXXXXX"))
    {
        m_ready = m_folder.isValid() && ::mkfifo(pipePath().constData(), 0600) == 0
            && QFile::copy(QStringLiteral("/usr/share/zoneinfo/Europe/Berlin"), m_folder.filePath(QStringLiteral("zone")));
    }

    bool isReady() const
    {
        return m_ready;
    }

    QByteArray pipeId() const
    {
        return climb + pipePath();
    }

    QByteArray zoneFileId() const
    {
        return climb + m_folder.filePath(QStringLiteral("zone")).toLocal8Bit();
    }

    // Whether something opened the pipe to read (an open to write that does not wait succeeds only then); a reader
    // that waits in its open is let go, and reads an empty file.
    bool pipeWasOpened() const
    {
        const int fd = ::open(pipePath().constData(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) {
            return false;
        }
        ::close(fd);
        return true;
    }

private:
    QByteArray pipePath() const
    {
        return m_folder.filePath(QStringLiteral("pipe")).toLocal8Bit();
    }

    // From /usr/share/zoneinfo or any other zone folder up to the root; the path that follows begins with "/".
    static constexpr const char* climb = "../../../../../..";

    QTemporaryDir m_folder;
    bool m_ready = false;
};

} // namespace testsupport
