#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <exception>
#include <string>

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

// What a failed read of JSON (a file, a text, a record) says to a reader: the key path where it failed (empty
// when none) and the reason there ("Missing value", the parser's or the file's error, the value that did not
// parse), never the exception's type nor its throw location.
struct ErrorReason
{
    QString key;
    QString reason;
};
ErrorReason errorReason(const std::exception& error);
// For the record of a JSON file or text that could not be read or written: "invalid key \"<path>\": <reason>", or
// the reason alone without a key path ("No such file or directory"); an error that is none of JSON's as
// exception::logText gives it.
std::string failureText(const std::exception& error);

}  // namespace json
