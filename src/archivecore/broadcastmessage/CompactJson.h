#pragma once

#include <QJsonObject>

#include <cstddef>
#include <string>

namespace qel::archive::broadcastmessage {

// Appends the object as compact JSON: byte for byte the text of
// QJsonDocument(object).toJson(QJsonDocument::Compact), keys in the object's order, numbers in Qt's
// shortest form, UTF-8. Written straight into the caller's buffer, so that a buffer kept between messages
// grows only while it is new; the feed's every message passes here.
void appendCompactJson(const QJsonObject& object, std::string& text);

// Whether the text is a JSON object already written exactly as appendCompactJson writes the object it parses
// to, so that it can be kept as it is: no blanks, keys of printable ASCII in ascending order and each once,
// strings of printable ASCII with only the escapes Qt writes, and numbers in Qt's form (integers below 10^15,
// fractions in their shortest decimal form). False for anything else, also where the writer might agree.
bool isCompactJson(const char* text, std::size_t size);

} // namespace qel::archive::broadcastmessage
