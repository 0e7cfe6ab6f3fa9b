#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace json {

// Writes the object as indented JSON. The write is atomic: the text goes to a
// temporary file in the same folder (owner read/write only, as these files
// hold credentials and tokens) that then replaces the target, so a failed
// write leaves the old file whole. Throws exception::FileError.
void toFile(const QJsonObject& object, const QString& path);

// The file's top-level object (an array at the top gives an empty object).
// Throws exception::FileError or exception::json::InvalidJson, both with the path.
QJsonObject fromFile(const QString& path);

// The top-level object of the bytes. Throws exception::json::InvalidJson.
QJsonObject fromByteArray(const QByteArray& bytes);

}  // namespace json
