#include "httpconnector/HtpasswdAuthStorage.h"

#include "log/Logger.h"
#include "qttypes/Exceptions.h"
#include "qttypes/Strings.h"

#include <QCryptographicHash>
#include <QFile>
#include <QStringList>

#include <crypt.h>
#include <sys/stat.h>

#include <memory>
#include <string>

namespace http {

// Named, not anonymous: a member type of the storage holds these.
namespace htpasswd_impl {

struct UserLine
{
    QString credential;
    int lineNumber = 0;
};

// What tells that the file changed; all zero when it cannot be looked at.
struct FileStamp
{
    qint64 modifiedSeconds = 0;
    qint64 modifiedNanoseconds = 0;
    qint64 size = -1;
    quint64 inode = 0;

    bool operator==(const FileStamp& other) const
    {
        return modifiedSeconds == other.modifiedSeconds && modifiedNanoseconds == other.modifiedNanoseconds
               && size == other.size && inode == other.inode;
    }
};

} // namespace htpasswd_impl

namespace {

using htpasswd_impl::FileStamp;
using htpasswd_impl::UserLine;

std::map<QString, UserLine> readUserFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
    {
        BOOST_THROW_EXCEPTION(exception::FileError() << exception::ExceptionInfo(strings::toUtf8(file.errorString())));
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
            // The line itself may hold a password typed in the clear: only its number is told.
            BOOST_THROW_EXCEPTION(exception::FileError() << exception::ExceptionInfo(
                                      "line " + std::to_string(lineNumber) + " is not \"name:hash\""));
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

bool isAcceptedForm(const QByteArray& credential)
{
    return isCryptForm(credential) || credential.startsWith("$apr1$");
}

// A setting of the credential's kind and cost with a fixed salt: hashing a password against it costs what
// checking it against the credential does. A file without a usable credential gets the APR1 one.
QByteArray dummySetting(const QByteArray& credential)
{
    if (credential.startsWith("$2"))
    {
        // "$2y$05$": the kind and the cost, then 22 characters of salt.
        return credential.left(7) + "qelarchivedummysaltfu.";
    }
    if (credential.startsWith("$5$") || credential.startsWith("$6$"))
    {
        // An explicit "rounds=N$" is the cost and stays.
        const int end = credential.indexOf('$', 3);
        const QByteArray rounds =
            credential.mid(3).startsWith("rounds=") && end > 0 ? credential.mid(3, end - 2) : QByteArray();
        return credential.left(3) + rounds + "qelarchivedummy$";
    }
    return "$apr1$qeldummy$";
}

FileStamp stampOf(const QString& path)
{
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
    {
        return {};
    }
    return {static_cast<qint64>(status.st_mtim.tv_sec), static_cast<qint64>(status.st_mtim.tv_nsec),
            static_cast<qint64>(status.st_size), static_cast<quint64>(status.st_ino)};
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

// One reading of the user file, shared by the checks that took it while a newer one may replace it.
struct HtpasswdAuthStorage::Users
{
    htpasswd_impl::FileStamp stamp;
    bool readable = false;
    std::map<QString, htpasswd_impl::UserLine> lines;
    std::map<QString, QString> digests;
    QByteArray dummy;
};

HtpasswdAuthStorage::HtpasswdAuthStorage(const QString& path, std::chrono::milliseconds checkPeriod)
    : m_path(path)
    , m_checkPeriod(checkPeriod)
{
}

HtpasswdAuthStorage::~HtpasswdAuthStorage() = default;

std::map<QString, QString> HtpasswdAuthStorage::parse(const QString& path)
{
    std::map<QString, QString> users;
    for (const auto& [user, line] : readUserFile(path))
    {
        users.emplace(user, line.credential);
    }
    return users;
}

void HtpasswdAuthStorage::setHashObserver(std::function<void(const QByteArray& setting)> observer)
{
    m_hashObserver = std::move(observer);
}

std::shared_ptr<const HtpasswdAuthStorage::Users> HtpasswdAuthStorage::current()
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto now = std::chrono::steady_clock::now();
    if (m_users && now - m_lookedAt < m_checkPeriod)
    {
        return m_users;
    }
    m_lookedAt = now;
    // Taken before the reading: a change made while it runs shows at the next look.
    const FileStamp stamp = stampOf(m_path);
    if (m_users && m_users->stamp == stamp)
    {
        return m_users;
    }
    auto users = std::make_shared<Users>();
    users->stamp = stamp;
    try
    {
        users->lines = readUserFile(m_path);
        users->readable = true;
    }
    catch (const exception::FileError&)
    {
        // Kept as unreadable until the file changes again: every check then fails as the file does.
    }
    const htpasswd_impl::UserLine* first = nullptr;
    for (const auto& [user, line] : users->lines)
    {
        const QByteArray credential = line.credential.toUtf8();
        users->digests.emplace(
            user, QString::fromLatin1(QCryptographicHash::hash(credential, QCryptographicHash::Sha256).toHex()));
        if (isAcceptedForm(credential) && (first == nullptr || line.lineNumber < first->lineNumber))
        {
            first = &line;
        }
    }
    users->dummy = dummySetting(first ? first->credential.toUtf8() : QByteArray());
    m_users = std::move(users);
    std::atomic_store(&m_published, m_users);
    return m_users;
}

bool HtpasswdAuthStorage::mayHold(const QString& user, const QString& credentialDigest) const
{
    const std::shared_ptr<const Users> users = std::atomic_load(&m_published);
    if (!users)
    {
        return true;
    }
    if (!users->readable)
    {
        return false;
    }
    const auto found = users->digests.find(user);
    return found != users->digests.end() && found->second == credentialDigest;
}

std::optional<QString> HtpasswdAuthStorage::credentialDigest(const QString& user)
{
    const auto users = current();
    if (!users->readable)
    {
        BOOST_THROW_EXCEPTION(exception::FileError());
    }
    const auto found = users->digests.find(user);
    if (found == users->digests.end())
    {
        return std::nullopt;
    }
    return found->second;
}

bool HtpasswdAuthStorage::validate(const QString& user, const QString& password)
{
    if (password.contains(QChar(0)))
    {
        return false;
    }
    const auto users = current();
    if (!users->readable)
    {
        BOOST_THROW_EXCEPTION(exception::FileError());
    }
    const QByteArray secret = password.toUtf8();
    const auto hashWith = [this, &secret](const QByteArray& setting) {
        if (m_hashObserver)
        {
            m_hashObserver(setting);
        }
        return setting.startsWith("$apr1$") ? apr1Md5(secret, setting) : cryptHash(secret, setting);
    };
    const auto found = users->lines.find(user);
    if (found == users->lines.end())
    {
        // The same work as a wrong password, so the time tells nothing of which names exist.
        hashWith(users->dummy);
        return false;
    }
    const QByteArray credential = found->second.credential.toUtf8();
    if (isAcceptedForm(credential))
    {
        return equalInConstantTime(hashWith(credential), credential);
    }
    APPKIT_LOG(appkit::logger::SeverityLevel::ERROR)
        << "HtpasswdAuthStorage: line " << found->second.lineNumber << " of '" << m_path.toStdString()
        << "' holds a password in a form that is not accepted (plain text, {SHA} or DES); use bcrypt, "
           "SHA-crypt or APR1-MD5";
    hashWith(users->dummy);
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
