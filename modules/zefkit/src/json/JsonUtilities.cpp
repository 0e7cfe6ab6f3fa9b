/*
 * Moves JSON objects between memory and disk and turns the errors of such reads and writes into
 * text. Both readers end in parse, which adds a file name to its error only when it was given a
 * path, while toFile and fromFile report file trouble through throwFileError. The errors carry
 * their facts as boost error details; errorReason picks these out again, and failureText builds a
 * log line from its result.
 */
#include "json/JsonUtilities.h"

#include "qttypes/ExceptionText.h"
#include "qttypes/Exceptions.h"
#include "qttypes/Strings.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace json {
namespace {

// The path reported is the caller's target, even when the step that failed was on the temporary
// file beside it.
[[noreturn]] void throwFileError(const QString& path, const QString& errorText)
{
    BOOST_THROW_EXCEPTION(exception::FileError()
                          << exception::json::JsonFile(path) << exception::json::JsonError(errorText));
}

QString systemErrorText(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

// A null path means the bytes came from no file, so the error then carries the parser's text
// alone.
QJsonObject parse(const QByteArray& bytes, const QString* path)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (document.isNull()) {
        exception::json::InvalidJson invalid;
        invalid << exception::json::JsonError(error.errorString());
        if (path != nullptr) {
            invalid << exception::json::JsonFile(*path);
        }
        BOOST_THROW_EXCEPTION(invalid);
    }
    return document.object();
}

}  // namespace

void toFile(const QJsonObject& object, const QString& path)
{
    const QByteArray text = QJsonDocument(object).toJson();

    // QTemporaryFile creates the file with owner read/write only.
    QTemporaryFile temporary(QFileInfo(path).absoluteFilePath() + QStringLiteral(".XXXXXX"));
    if (!temporary.open()) {
        throwFileError(path, temporary.errorString());
    }
    // A short write counts as a failure too. The flush hands Qt's buffer to the system, without
    // which fsync could miss the tail of the text.
    if (temporary.write(text) != text.size() || !temporary.flush()) {
        throwFileError(path, temporary.errorString());
    }
    // On disk before it replaces the old file, so a crash cannot leave a torn one.
    if (::fsync(temporary.handle()) != 0) {
        throwFileError(path, systemErrorText(errno));
    }
    const QByteArray from = QFile::encodeName(temporary.fileName());
    const QByteArray to = QFile::encodeName(path);
    if (std::rename(from.constData(), to.constData()) != 0) {
        throwFileError(path, systemErrorText(errno));
    }
    // Reached only after the rename; on each earlier throw the destructor still removes the
    // temporary file.
    temporary.setAutoRemove(false);
}

QJsonObject fromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throwFileError(path, file.errorString());
    }
    return parse(file.readAll(), &path);
}

QJsonObject fromByteArray(const QByteArray& bytes)
{
    return parse(bytes, nullptr);
}

ErrorReason errorReason(const std::exception& error)
{
    ErrorReason reason;
    // The boost part is a separate base class, so it takes a cross cast, which gives null for a
    // plain standard exception.
    if (const auto* details = dynamic_cast<const boost::exception*>(&error)) {
        if (const QString* key = boost::get_error_info<exception::json::JsonKey>(*details)) {
            reason.key = *key;
        }
        // The first detail present wins: the error text, then the JSON value, then the string
        // value. A value of 300 without an error text gives "Unexpected value '300'".
        if (const QString* text = boost::get_error_info<exception::json::JsonError>(*details)) {
            reason.reason = *text;
        } else if (const QString* value = boost::get_error_info<exception::json::JsonValue>(*details)) {
            reason.reason = QStringLiteral("Unexpected value '%1'").arg(*value);
        } else if (const QString* value = boost::get_error_info<exception::StringValue>(*details)) {
            reason.reason = QStringLiteral("Unexpected value '%1'").arg(*value);
        }
    }
    if (reason.reason.isEmpty()) {
        reason.reason = dynamic_cast<const exception::json::MissingNode*>(&error) != nullptr
            ? QStringLiteral("Missing value")
            : QStringLiteral("Invalid JSON");
    }
    return reason;
}

std::string failureText(const std::exception& error)
{
    const auto* details = dynamic_cast<const boost::exception*>(&error);
    // An error counts as JSON's by its type or by carrying a key path or error text; a JsonValue
    // detail alone is not enough.
    const bool ofJson = dynamic_cast<const exception::json::InvalidJson*>(&error) != nullptr
        || dynamic_cast<const exception::FileError*>(&error) != nullptr
        || (details != nullptr
            && (boost::get_error_info<exception::json::JsonKey>(*details) != nullptr
                || boost::get_error_info<exception::json::JsonError>(*details) != nullptr));
    if (!ofJson) {
        return exception::logText(error);
    }
    const ErrorReason reason = errorReason(error);
    // The texts may quote the file's own content.
    const std::string text = strings::escapedForLog(strings::toUtf8(reason.reason), exception::maxLoggedErrorBytes);
    if (reason.key.isEmpty()) {
        return text;
    }
    return "invalid key \"" + strings::escapedForLog(strings::toUtf8(reason.key), exception::maxLoggedErrorBytes)
        + "\": " + text;
}

}  // namespace json
