#pragma once

#include "httpconnector/AnswerPieces.h"
#include "httpconnector/Httplib.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace http {

// Ranges of a file that one answer gives at most; more are answered with the whole file.
inline constexpr std::size_t maxFileRanges = 4;

struct ByteRange
{
    std::uint64_t first = 0;
    std::uint64_t last = 0; // included
};

// What a "Range" value asks of a file of the given size. Whole: no value, one that does not parse, more than
// maxFileRanges ranges, or ranges not ascending and apart; Unsatisfiable: none starts within the file (416);
// else the ranges that start within it, cut to its end.
struct RangeChoice
{
    enum Kind
    {
        Whole,
        Partial,
        Unsatisfiable,
    };
    Kind kind = Whole;
    std::vector<ByteRange> ranges;
};

RangeChoice chooseRanges(const std::string& range, std::uint64_t size);

// Folders served under URL prefixes. The library would take a file's type from the percent-decoded path
// (a NUL ends the name the file system sees, not the one the type comes from) and applies any number of
// ranges, overlapping ones included, to every answer; here a file's type comes from its own name and a
// Range is honoured as chooseRanges says, never making an answer larger than its file.
class FileMounts
{
public:
    void add(const std::string& prefix, const std::filesystem::path& folder);
    void addType(const std::string& extension, const std::string& contentType);

    // Answers a GET or HEAD under a prefix (the file, or 404) and returns true; false for any other path.
    // The answer's head goes into the response, its body into body: slices of the open file (and the parts'
    // heads of a multipart answer), never the file's bytes, and nothing for HEAD, which reads no byte of it.
    bool serve(const httplib::Request& request, const std::string& range, httplib::Response& response,
               AnswerPieces& body) const;

private:
    struct Mount
    {
        std::string prefix;
        std::filesystem::path folder;
    };

    std::string typeOf(const std::filesystem::path& file) const;

    std::vector<Mount> m_mounts;
    std::map<std::string, std::string> m_types;
};

} // namespace http
