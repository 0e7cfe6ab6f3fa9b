/*
 * Answers GET and HEAD requests for files below mounted folders, whole or in the byte ranges the
 * client asks for. The tables of mounts and types are filled first and only read while serving.
 * serve() picks the mount, walks down to the file one directory descriptor at a time and lets
 * chooseRanges() settle the ranges against the file's size. No file bytes are read here: the body
 * is a list of texts and slices sharing the open file, while status and headers go into the
 * response.
 */
#include "httpconnector/FileMounts.h"

#include "httpconnector/HttpUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

namespace http {

namespace filemounts_impl {

// What the library announces for a type it does not know would be text/plain; bytes of an unknown kind
// are not text.
const std::string unknownType = "application/octet-stream";
const std::string boundary = "3d6b6a416f9b5e4c";

// The result points into the caller's text, which has to outlive it.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    {
        text.remove_suffix(1);
    }
    return text;
}

std::string contentRange(const ByteRange& range, std::uint64_t size)
{
    return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(size);
}

AnswerPiece textPiece(std::string text)
{
    AnswerPiece piece;
    piece.bytes = std::move(text);
    return piece;
}

// Both ends of a range are inclusive, hence the 1 added: 0-99 is 100 bytes. The piece shares
// ownership of the open file.
AnswerPiece slicePiece(const std::shared_ptr<const OpenFile>& file, const ByteRange& range)
{
    AnswerPiece piece;
    piece.file = file;
    piece.offset = range.first;
    piece.length = range.last - range.first + 1;
    return piece;
}

} // namespace filemounts_impl

// An empty result makes serve() send the whole file, so a header that is malformed, too long or
// out of order is ignored rather than refused.
RangeChoice chooseRanges(const std::string& range, std::uint64_t size)
{
    
    using filemounts_impl::trimmed;
    const std::string_view text = trimmed(range);
    const std::string_view unit = "bytes=";
    // Only the client's letters are lowered, the unit being lower case already: "Bytes=0-1"
    // matches. The length test comes first because the comparison reads as many characters as the
    // unit has.
    if (text.size() <= unit.size()
        || !std::equal(unit.begin(), unit.end(), text.begin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           }))
    {
        return {};
    }
    std::vector<ByteRange> asked;
    std::size_t specs = 0;
    for (std::string_view rest = text.substr(unit.size());;)
    {
        const std::size_t comma = rest.find(',');
        const std::string_view spec = trimmed(rest.substr(0, comma));
        if (++specs > maxFileRanges)
        {
            return {};
        }
        const std::size_t dash = spec.find('-');
        if (dash == std::string_view::npos)
        {
            return {};
        }
        const auto first = decimalNumber(spec.substr(0, dash));
        const auto last = decimalNumber(spec.substr(dash + 1));
        if (dash == 0)
        {
            // The last bytes of the file.
            if (!last)
            {
                return {};
            }
            // "-500" of 2000 bytes becomes 1500-1999, and a count beyond the size starts at 0. An
            // empty file adds nothing, as size - 1 would wrap.
            if (*last > 0 && size > 0)
            {
                asked.push_back({size - std::min(*last, size), size - 1});
            }
        }
        else
        {
            // A missing end is an error only when text follows the dash: "500-" is open-ended,
            // while "500-x" and "500-200" discard the whole header.
            if (!first || (dash + 1 < spec.size() && !last) || (last && *last < *first))
            {
                return {};
            }
            // A range starting past the end is skipped and the others still count. One that
            // reaches past it is cut: "100-5000" of 2000 bytes becomes 100-1999.
            if (*first < size)
            {
                asked.push_back({*first, last ? std::min(*last, size - 1) : size - 1});
            }
        }
        if (comma == std::string_view::npos)
        {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
    // Each range was well formed but none touches the file, such as "2000-" of 2000 bytes.
    if (asked.empty())
    {
        return {RangeChoice::Unsatisfiable, {}};
    }
    // Ranges have to ascend without overlap, so no byte is sent twice: 0-99,100-199 passes,
    // 0-99,50-149 does not.
    for (std::size_t i = 1; i < asked.size(); ++i)
    {
        if (asked[i].first <= asked[i - 1].last)
        {
            return {};
        }
    }
    return {RangeChoice::Partial, asked};
}

// The first matching mount wins, so a longer prefix has to be added before a shorter one that
// covers it.
void FileMounts::add(const std::string& prefix, const std::filesystem::path& folder)
{
    m_mounts.push_back({prefix, folder});
}

// The extension is given without its dot, as typeOf() looks it up, and case matters. A later call
// replaces the type.
void FileMounts::addType(const std::string& extension, const std::string& contentType)
{
    m_types[extension] = contentType;
}

std::string FileMounts::typeOf(const std::filesystem::path& file) const
{
    const std::string extension = file.extension().string();
    const auto found = extension.empty() ? m_types.end() : m_types.find(extension.substr(1));
    return found != m_types.end() ? found->second : filemounts_impl::unknownType;
}

// False leaves the response untouched for another handler; true means the answer is settled,
// errors included.
bool FileMounts::serve(const httplib::Request& request, const std::string& range, httplib::Response& response,
                       AnswerPieces& body) const
{
    using namespace filemounts_impl;
    if (request.method != "GET" && request.method != "HEAD")
    {
        return false;
    }
    const std::string& path = request.path;
    // The prefix has to end at a segment's border: "/files" takes "/files/a" but not
    // "/filesystem".
    const auto mount = std::find_if(m_mounts.begin(), m_mounts.end(), [&](const Mount& m) {
        return path.compare(0, m.prefix.size(), m.prefix) == 0
               && (path.size() == m.prefix.size() || path[m.prefix.size()] == '/' || m.prefix.back() == '/');
    });
    if (mount == m_mounts.end())
    {
        return false;
    }
    // Set ahead, so that each early return below answers 404 whatever the cause.
    response.status = 404;
    // Each name is opened below the one before it without following a link: a link placed under the folder
    // (to /etc/passwd, or to a folder outside) is not served.
    std::vector<std::string> names;
    for (std::size_t at = mount->prefix.size(); at < path.size();)
    {
        const std::size_t end = std::min(path.find('/', at), path.size());
        std::string segment = path.substr(at, end - at);
        // O_NOFOLLOW would not stop "..", which is a directory and no link, so it is turned away
        // by name.
        if (segment == "..")
        {
            return true;
        }
        if (!segment.empty() && segment != ".")
        {
            names.push_back(std::move(segment));
        }
        at = end + 1;
    }
    if (names.empty())
    {
        return true;
    }
    int fd = ::open(mount->folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t i = 0; fd >= 0 && i < names.size(); ++i)
    {
        const bool last = i + 1 == names.size();
        // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file check then
        // rejects.
        const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (last ? O_NONBLOCK : O_DIRECTORY);
        const int next = ::openat(fd, names[i].c_str(), flags);
        ::close(fd);
        // A failed open leaves -1 here and ends the walk with the parent already closed.
        fd = next;
    }
    if (fd < 0)
    {
        return true;
    }
    const std::filesystem::path file = names.back();
    const auto opened = std::make_shared<const OpenFile>(fd);
    struct stat status{};
    // Asks the descriptor, not the path, so the file checked is the one sent even if its name is
    // replaced meanwhile.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
    {
        return true;
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    const std::string type = typeOf(file);
    const bool head = request.method == "HEAD";
    response.set_header("Accept-Ranges", "bytes");
    RangeChoice choice = chooseRanges(range, size);
    if (choice.kind == RangeChoice::Unsatisfiable)
    {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        return true;
    }
    AnswerPieces pieces;
    std::uint64_t length = 0;
    std::string contentType = type;
    if (choice.kind == RangeChoice::Partial && choice.ranges.size() == 1)
    {
        response.status = 206;
        response.set_header("Content-Range", contentRange(choice.ranges.front(), size));
        pieces.push_back(slicePiece(opened, choice.ranges.front()));
    }
    else if (choice.kind == RangeChoice::Partial)
    {
        for (const ByteRange& part : choice.ranges)
        {
            pieces.push_back(textPiece("--" + boundary + "\r\nContent-Type: " + type + "\r\nContent-Range: "
                                       + contentRange(part, size) + "\r\n\r\n"));
            pieces.push_back(slicePiece(opened, part));
            pieces.push_back(textPiece("\r\n"));
        }
        pieces.push_back(textPiece("--" + boundary + "--\r\n"));
        for (const AnswerPiece& piece : pieces)
        {
            length += piece.size();
        }
        // The parts' heads count too: never more than the file itself.
        if (length <= size)
        {
            response.status = 206;
            contentType = "multipart/byteranges; boundary=" + boundary;
        }
        else
        {
            // With no pieces left, the whole file goes out below as a plain 200: two one-byte
            // ranges of a 50-byte file end here, their heads alone being longer.
            pieces.clear();
        }
    }
    if (pieces.empty())
    {
        response.status = 200;
        if (size > 0)
        {
            pieces.push_back(slicePiece(opened, {0, size - 1}));
        }
    }
    // Counted afresh, since the whole file may have replaced the parts and a single range was not
    // counted yet.
    length = 0;
    for (const AnswerPiece& piece : pieces)
    {
        length += piece.size();
    }
    response.set_header("Content-Type", contentType);
    response.set_header("Content-Length", std::to_string(length));
    // HEAD gets the same headers, length included, but no pieces.
    if (!head)
    {
        body = std::move(pieces);
    }
    return true;
}

} // namespace http
