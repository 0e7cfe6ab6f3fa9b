/*
 * Plain text checks without lookups or shared state. isValidHost tries the IPv6 form first, since
 * a colon fits in no label, and then splits at the dots: parts of digits alone must form an IPv4
 * address, and anything else must consist of labels. isFolderName stands apart from this and
 * checks a single path component, by its UTF-8 length and by its characters.
 */
#include "archivecore/server/SourceNames.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QStringList>
#include <QVector>

#include <algorithm>

namespace qel::archive::server {

namespace source_names {

constexpr int maxLabel = 63;
constexpr int maxName = 253;

bool isAsciiLetterOrDigit(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

bool isDigits(const QString& text)
{
    if (text.isEmpty()) {
        return false;
    }
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    return true;
}

// Digits alone pass here, so isValidHost has to settle all-numeric names before it asks for
// labels.
bool isLabel(const QString& label)
{
    if (label.isEmpty() || label.size() > maxLabel) {
        return false;
    }
    if (label.front() == QLatin1Char('-') || label.back() == QLatin1Char('-')) {
        return false;
    }
    for (const QChar c : label) {
        if (!isAsciiLetterOrDigit(c) && c != QLatin1Char('-')) {
            return false;
        }
    }
    return true;
}

// Exactly four decimal parts of 0 to 255 without leading zeros, which some resolvers read as octal.
bool isIpv4(const QStringList& parts)
{
    if (parts.size() != 4) {
        return false;
    }
    for (const QString& part : parts) {
        // The length is tested before toInt(), so at most three digits are converted: "256" fails
        // on its range, "01" on its leading zero, and "0" passes.
        if (!isDigits(part) || part.size() > 3 || (part.size() > 1 && part.front() == QLatin1Char('0'))
            || part.toInt() > 255) {
            return false;
        }
    }
    return true;
}

bool isIpv6(const QString& host)
{
    // setAddress() also takes IPv4 text and zone suffixes, so both are sorted out first.
    if (!host.contains(QLatin1Char(':')) || host.contains(QLatin1Char('%'))) {
        return false;
    }
    for (const QChar c : host) {
        if (!isAsciiLetterOrDigit(c) && c != QLatin1Char(':') && c != QLatin1Char('.')) {
            return false;
        }
    }
    QHostAddress address;
    return address.setAddress(host) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

} // namespace source_names

bool isValidHost(const QString& host)
{
    if (host.isEmpty() || host.size() > source_names::maxName) {
        return false;
    }
    if (source_names::isIpv6(host)) {
        return true;
    }
    // split() keeps empty parts, so "a..b" and "host." yield an empty label and are refused.
    const QStringList labels = host.split(QLatin1Char('.'));
    // All-numeric text is an address or nothing: "300.1.1.1" or "1.2" is no host name.
    if (std::all_of(labels.begin(), labels.end(), source_names::isDigits)) {
        return source_names::isIpv4(labels);
    }
    return std::all_of(labels.begin(), labels.end(), source_names::isLabel);
}

bool isFolderName(const QString& name)
{
    // Bytes count, not characters: 64 two-byte letters fill the 128, a 65th is too many.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")
        || name.toUtf8().size() > maxFolderNameBytes) {
        return false;
    }
    return std::none_of(name.begin(), name.end(), [](QChar c) {
        const char16_t code = c.unicode();
        return code < 0x20 || (code >= 0x7f && code <= 0x9f) || code == 0x2028 || code == 0x2029
            || c == QLatin1Char('/') || c == QLatin1Char('\\');
    });
}

} // namespace qel::archive::server
