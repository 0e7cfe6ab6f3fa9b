#include "httpconnector/HtpasswdAuthStorage.h"

#include "log/Logger.h"
#include "qttypes/Exceptions.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStringList>

#include <crypt.h>

#include <memory>

namespace http {

namespace {

struct UserLine
{
    QString credential;
    int lineNumber = 0;
};

std::map<QString, UserLine> readUserFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
    {
        BOOST_THROW_EXCEPTION(exception::FileError());
    }
    std::map<QString, UserLine> users;
    int lineNumber = 0;
    for (QByteArray bytes = file.readLine(); !bytes.isEmpty(); bytes = file.readLine())
    {
        ++lineNumber;
        const int zero = bytes.indexOf('\0');
        if (zero >= 0)
        {
            bytes.truncate(zero);
        }
        const QString line = QString::fromUtf8(bytes).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
        {
            continue;
        }
        const QStringList parts = line.split(QLatin1Char(':'), Qt::KeepEmptyParts);
        if (parts.size() != 2)
        {
            BOOST_THROW_EXCEPTION(exception::FileError());
        }
        users.emplace(parts.at(0), UserLine{parts.at(1), lineNumber});
    }
    return users;
}

// Compares without stopping at the first difference, so the time says nothing about the hash.
bool equalInConstantTime(const QByteArray& left, const QByteArray& right)
{
    if (left.size() != right.size())
    {
        return false;
    }
    unsigned char difference = 0;
    for (int i = 0; i < left.size(); ++i)
    {
        difference |= static_cast<unsigned char>(left.at(i) ^ right.at(i));
    }
    return difference == 0;
}

bool isCryptForm(const QByteArray& credential)
{
    for (const char* prefix : {"$2y$", "$2b$", "$2a$", "$5$", "$6$"})
    {
        if (credential.startsWith(prefix))
        {
            return true;
        }
    }
    return false;
}

QByteArray cryptHash(const QByteArray& password, const QByteArray& setting)
{
    // crypt_r's state is large; one per call keeps concurrent checks apart.
    auto data = std::make_unique<crypt_data>();
    const char* hashed = crypt_r(password.constData(), setting.constData(), data.get());
    // A failure gives null or a text starting with "*", which never equals a stored hash.
    return hashed ? QByteArray(hashed) : QByteArray();
}

QByteArray md5(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5);
}

void appendBase64Crypt(QByteArray& out, unsigned int value, int characters)
{
    static const char alphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    while (characters-- > 0)
    {
        out.append(alphabet[value & 0x3f]);
        value >>= 6;
    }
}

} // namespace

HtpasswdAuthStorage::HtpasswdAuthStorage(const QString& path)
    : m_path(path)
{
}

std::map<QString, QString> HtpasswdAuthStorage::parse(const QString& path)
{
    std::map<QString, QString> users;
    for (const auto& [user, line] : readUserFile(path))
    {
        users.emplace(user, line.credential);
    }
    return users;
}

bool HtpasswdAuthStorage::validate(const QString& user, const QString& password)
{
    const auto users = readUserFile(m_path);
    const auto found = users.find(user);
    if (found == users.end())
    {
        return false;
    }
    const QByteArray credential = found->second.credential.toUtf8();
    const QByteArray secret = password.toUtf8();
    if (isCryptForm(credential))
    {
        return equalInConstantTime(cryptHash(secret, credential), credential);
    }
    if (credential.startsWith("$apr1$"))
    {
        return equalInConstantTime(apr1Md5(secret, credential), credential);
    }
    APPKIT_LOG(appkit::logger::SeverityLevel::ERROR)
        << "HtpasswdAuthStorage: line " << found->second.lineNumber << " of '" << m_path.toStdString()
        << "' holds a password in a form that is not accepted (plain text, {SHA} or DES); use bcrypt, "
           "SHA-crypt or APR1-MD5";
    return false;
}

QByteArray HtpasswdAuthStorage::apr1Md5(const QByteArray& password, const QByteArray& setting)
{
    static const QByteArray magic("$apr1$");
    if (!setting.startsWith(magic))
    {
        return QByteArray();
    }
    QByteArray salt = setting.mid(magic.size());
    const int end = salt.indexOf('$');
    if (end >= 0)
    {
        salt.truncate(end);
    }
    salt.truncate(8);

    QByteArray context = password + magic + salt;
    const QByteArray alternate = md5(password + salt + password);
    for (int left = password.size(); left > 0; left -= 16)
    {
        context.append(alternate.left(qMin(left, 16)));
    }
    for (int bits = password.size(); bits != 0; bits >>= 1)
    {
        context.append((bits & 1) ? '\0' : password.isEmpty() ? '\0' : password.at(0));
    }
    QByteArray digest = md5(context);

    // The thousand rounds of the MD5-crypt scheme, there to slow down guessing.
    for (int round = 0; round < 1000; ++round)
    {
        QByteArray step = (round & 1) ? password : digest;
        if (round % 3)
        {
            step.append(salt);
        }
        if (round % 7)
        {
            step.append(password);
        }
        step.append((round & 1) ? digest : password);
        digest = md5(step);
    }

    const auto byte = [&digest](int index) { return static_cast<unsigned int>(static_cast<unsigned char>(digest.at(index))); };
    QByteArray out = magic + salt + '$';
    appendBase64Crypt(out, (byte(0) << 16) | (byte(6) << 8) | byte(12), 4);
    appendBase64Crypt(out, (byte(1) << 16) | (byte(7) << 8) | byte(13), 4);
    appendBase64Crypt(out, (byte(2) << 16) | (byte(8) << 8) | byte(14), 4);
    appendBase64Crypt(out, (byte(3) << 16) | (byte(9) << 8) | byte(15), 4);
    appendBase64Crypt(out, (byte(4) << 16) | (byte(10) << 8) | byte(5), 4);
    appendBase64Crypt(out, byte(11), 2);
    return out;
}

} // namespace http
