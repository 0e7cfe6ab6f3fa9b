/*
 * Reads documentation pages and picks the JSON examples and table rows out of their Markdown text.
 * Both extractors load the page through docText() and walk its lines by index. An unreadable page
 * is recorded as a test failure and then treated as empty text, so they return nothing for it.
 */
#include "testsupport/DocText.h"

#include <QByteArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace testsupport {

namespace {

// Blank lines stay as empty strings, which docFeedExamples() needs to see where a block may start.
std::vector<std::string> pageLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string cellTrimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    // For "  a b " the first kept index is 2 and the last is 4, so 3 characters remain: "a b".
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

std::string docText(const std::string& page)
{
    std::ifstream file(QEL_TEST_SOURCE_ROOT + page);
    EXPECT_TRUE(file) << "cannot read " << page;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<QJsonObject> docFeedExamples(const std::string& page)
{
    std::vector<QJsonObject> examples;
    const std::vector<std::string> lines = pageLines(docText(page));
    for (std::size_t i = 0; i < lines.size();) {
        // A block: lines indented by four spaces after a blank line.
        if (lines[i].rfind("    ", 0) != 0 || (i > 0 && !lines[i - 1].empty())) {
            ++i;
            continue;
        }
        std::string block;
        // Leaves i on the first line past the block, so the outer loop has no step of its own. An
        // empty line ends the block, so an example must not contain one.
        for (; i < lines.size() && lines[i].rfind("    ", 0) == 0; ++i) {
            block += lines[i] + "\n";
        }
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(block), &error);
        // Indented blocks that are not such JSON, shell commands for instance, are passed over
        // without a failure.
        if (error.error == QJsonParseError::NoError && document.isObject()
            && document.object().contains(QStringLiteral("type"))) {
            examples.push_back(document.object());
        }
    }
    return examples;
}

std::vector<std::vector<std::string>> docTableRows(const std::string& page, const std::string& headerStart)
{
    std::vector<std::vector<std::string>> rows;
    const std::vector<std::string> lines = pageLines(docText(page));
    std::size_t i = 0;
    // Without a matching header i stops at the line count, and the loop below then adds no rows.
    while (i < lines.size() && lines[i].rfind(headerStart, 0) != 0) {
        ++i;
    }
    // The header, then the line of dashes.
    for (i += 2; i < lines.size() && lines[i].rfind("|", 0) == 0; ++i) {
        std::vector<std::string> cells;
        std::string line = lines[i].substr(1);
        // The leading bar is already cut, so "| a | b |" gives "a" and "b"; text after the last
        // bar is no cell.
        for (auto bar = line.find('|'); bar != std::string::npos; bar = line.find('|')) {
            cells.push_back(cellTrimmed(line.substr(0, bar)));
            line.erase(0, bar + 1);
        }
        rows.push_back(cells);
    }
    return rows;
}

} // namespace testsupport
