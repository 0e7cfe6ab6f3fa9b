#include "json/JsonUtilities.h"

#include "qttypes/Exceptions.h"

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

[[noreturn]] void throwFileError(const QString& path, const QString& errorText)
{
    BOOST_THROW_EXCEPTION(exception::FileError()
                          << exception::json::JsonFile(path) << exception::json::JsonError(errorText));
}

QString systemErrorText(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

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

}  // namespace json
