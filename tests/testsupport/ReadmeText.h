#pragma once

#include <QJsonObject>

#include <string>
#include <vector>

namespace testsupport {

// The repository's README.md, so that a test can hold its examples to what the code reads.
std::string readmeText();

// Every indented code block of the README that is one JSON object with a "type" member: the feed's examples.
std::vector<QJsonObject> readmeFeedExamples();

// The body rows of the README's table whose header line starts with the text, each as its trimmed cells.
std::vector<std::vector<std::string>> readmeTableRows(const std::string& headerStart);

} // namespace testsupport
