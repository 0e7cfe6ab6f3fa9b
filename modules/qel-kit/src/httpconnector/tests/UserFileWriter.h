#pragma once

// Writes a user file for the tests of its storage, each version with a modification time later than the one
// before: edits that follow each other within the file system's time resolution are still seen as changes.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <chrono>
#include <filesystem>

namespace userfilewriter {

class UserFileWriter
{
public:
    explicit UserFileWriter(const QString& path)
        : m_path(path)
    {
    }

    const QString& path() const
    {
        return m_path;
    }

    // False when the file could not be written.
    bool write(const QByteArray& text)
    {
        {
            QFile file(m_path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
            {
                return false;
            }
        }
        const std::filesystem::path path(m_path.toStdString());
        std::error_code error;
        auto stamp = std::filesystem::last_write_time(path, error);
        if (m_written && stamp <= m_last)
        {
            stamp = m_last + std::chrono::seconds(1);
        }
        std::filesystem::last_write_time(path, stamp, error);
        m_last = stamp;
        m_written = true;
        return !error;
    }

private:
    QString m_path;
    std::filesystem::file_time_type m_last{};
    bool m_written = false;
};

} // namespace userfilewriter
