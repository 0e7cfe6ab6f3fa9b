#include "httpconnector/FileMounts.h"

#include "httpconnector/HttpUtils.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

namespace http {

namespace filemounts_impl {

// What the library announces for a type it does not know would be text/plain; bytes of an unknown kind
// are not text.
const std::string unknownType = "application/octet-stream";
const std::string boundary = "3d6b6a416f9b5e4c";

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

bool readSlice(std::ifstream& file, const ByteRange& range, std::string& into)
{
    const std::size_t at = into.size();
    const auto bytes = static_cast<std::size_t>(range.last - range.first + 1);
    into.resize(at + bytes);
    file.seekg(static_cast<std::streamoff>(range.first));
    file.read(into.data() + at, static_cast<std::streamsize>(bytes));
    return static_cast<std::size_t>(file.gcount()) == bytes;
}

} // namespace filemounts_impl

RangeChoice chooseRanges(const std::string& range, std::uint64_t size)
{
    
    using filemounts_impl::trimmed;
    const std::string_view text = trimmed(range);
    const std::string_view unit = "bytes=";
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
            if (*last > 0 && size > 0)
            {
                asked.push_back({size - std::min(*last, size), size - 1});
            }
        }
        else
        {
            if (!first || (dash + 1 < spec.size() && !last) || (last && *last < *first))
            {
                return {};
            }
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
    if (asked.empty())
    {
        return {RangeChoice::Unsatisfiable, {}};
    }
    for (std::size_t i = 1; i < asked.size(); ++i)
    {
        if (asked[i].first <= asked[i - 1].last)
        {
            return {};
        }
    }
    return {RangeChoice::Partial, asked};
}

void FileMounts::add(const std::string& prefix, const std::filesystem::path& folder)
{
    m_mounts.push_back({prefix, folder});
}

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

bool FileMounts::serve(const httplib::Request& request, const std::string& range, httplib::Response& response) const
{
    if (request.method != "GET" && request.method != "HEAD")
    {
        return false;
    }
    const std::string& path = request.path;
    const auto mount = std::find_if(m_mounts.begin(), m_mounts.end(), [&](const Mount& m) {
        return path.compare(0, m.prefix.size(), m.prefix) == 0
               && (path.size() == m.prefix.size() || path[m.prefix.size()] == '/' || m.prefix.back() == '/');
    });
    if (mount == m_mounts.end())
    {
        return false;
    }
    response.status = 404;
    std::filesystem::path file = mount->folder;
    for (std::size_t at = mount->prefix.size(); at < path.size();)
    {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string segment = path.substr(at, end - at);
        if (segment == "..")
        {
            return true;
        }
        if (!segment.empty() && segment != ".")
        {
            file /= segment;
        }
        at = end + 1;
    }
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error))
    {
        return true;
    }
    std::ifstream stream(file, std::ios::binary);
    const std::uint64_t size = std::filesystem::file_size(file, error);
    if (!stream || error)
    {
        return true;
    }
    const std::string type = typeOf(file);
    response.set_header("Accept-Ranges", "bytes");
    RangeChoice choice = chooseRanges(range, size);
    if (choice.kind == RangeChoice::Unsatisfiable)
    {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        return true;
    }
    std::string body;
    if (choice.kind == RangeChoice::Partial && choice.ranges.size() == 1)
    {
        if (!filemounts_impl::readSlice(stream, choice.ranges.front(), body))
        {
            return true;
        }
        response.status = 206;
        response.set_header("Content-Range", filemounts_impl::contentRange(choice.ranges.front(), size));
        response.set_content(std::move(body), type.c_str());
        return true;
    }
    if (choice.kind == RangeChoice::Partial)
    {
        for (const ByteRange& part : choice.ranges)
        {
            body += "--" + filemounts_impl::boundary + "\r\nContent-Type: " + type
                    + "\r\nContent-Range: " + filemounts_impl::contentRange(part, size) + "\r\n\r\n";
            if (!filemounts_impl::readSlice(stream, part, body))
            {
                return true;
            }
            body += "\r\n";
        }
        body += "--" + filemounts_impl::boundary + "--\r\n";
        // The parts' heads count too: never more than the file itself.
        if (body.size() <= size)
        {
            response.status = 206;
            response.set_content(std::move(body), ("multipart/byteranges; boundary=" + filemounts_impl::boundary).c_str());
            return true;
        }
        body.clear();
    }
    if (size > 0 && !filemounts_impl::readSlice(stream, {0, size - 1}, body))
    {
        return true;
    }
    response.status = 200;
    response.set_content(std::move(body), type.c_str());
    return true;
}

} // namespace http
