#pragma once

#include <QJsonObject>

#include <string>
#include <vector>

namespace testsupport {

// The repository's documentation, so that a test can hold what it says to what the code does. A page is named by
// its path in the repository ("README.md", "docs/settings.md"); a page that cannot be read is a failure of the test.
std::string docText(const std::string& page);

// Every indented code block of the page that is one JSON object with a "type" member: the feed's examples.
std::vector<QJsonObject> docFeedExamples(const std::string& page);

// The body rows of the page's table whose header line starts with the text, each as its trimmed cells; none when the
// page has no such table.
std::vector<std::vector<std::string>> docTableRows(const std::string& page, const std::string& headerStart);

} // namespace testsupport
