#pragma once

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace http {

// A file opened for answers; closed with its last holder.
class OpenFile
{
public:
    explicit OpenFile(int fd)
        : m_fd(fd)
    {
    }
    ~OpenFile()
    {
        ::close(m_fd);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int fd() const
    {
        return m_fd;
    }

private:
    int m_fd;
};

// A part of an answer on its way out: bytes held in memory, or a slice of an open file that is sent from the
// file as the client takes it.
struct AnswerPiece
{
    std::string bytes;
    std::shared_ptr<const OpenFile> file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    std::uint64_t size() const
    {
        return file ? length : bytes.size();
    }
};

using AnswerPieces = std::vector<AnswerPiece>;

} // namespace http
