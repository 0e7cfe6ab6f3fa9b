/*
 * Makes this build's version, compares versions and converts them to JSON and back. A Version from
 * buildVersion() can be held unchanged by a PlainVersionProvider, which hands out copies of it.
 * The two converters meet only in their key texts: a key changed in one alone is not found by the
 * other, which then silently falls back to its default.
 */
#include "qel-archive/Version.h"

#include "json/JsonObject.h"
#include "rest/SemanticVersionUtility.h"

#include <tuple>

#ifndef QEL_COMMIT_TEXT
// Stands in when the build defines no commit text, so the revision is never left undefined.
#define QEL_COMMIT_TEXT "unknown"
#endif

namespace qel::application::core {

// Equal only if all six members match: two builds of 0.12.2 from different commits differ.
bool operator==(const Version& a, const Version& b)
{
    return std::tie(a.major, a.minor, a.patch, a.revision, a.releaseType, a.buildDate)
        == std::tie(b.major, b.minor, b.patch, b.revision, b.releaseType, b.buildDate);
}

PlainVersionProvider::PlainVersionProvider(Version version)
    : fixed(std::move(version))
{
}

std::optional<Version> PlainVersionProvider::version() const
{
    return fixed;
}

Version buildVersion()
{
    using zef::rest::SemanticVersionUtility;
    Version version;
    version.major = static_cast<std::uint32_t>(SemanticVersionUtility::toNumber(std::string("0")));
    version.minor = static_cast<std::uint32_t>(SemanticVersionUtility::toNumber(std::string("12")));
    version.patch = static_cast<std::uint32_t>(SemanticVersionUtility::toNumber(std::string("2")));
    version.revision = QEL_COMMIT_TEXT;
    // std::stoi reads base 10, so "06" gives 6 despite its leading zero. The release type is not
    // set here and stays empty.
    version.buildDate = QDate(std::stoi("2023"), std::stoi("06"), std::stoi("16"));
    return version;
}

} // namespace qel::application::core

using qel::application::core::Version;

QJsonValue ToJsonConverter<Version>::convert(const Version& version)
{
    // A double holds every 32-bit unsigned value exactly, so the casts lose nothing.
    return QJsonObject{
        {QStringLiteral("major"), static_cast<double>(version.major)},
        {QStringLiteral("minor"), static_cast<double>(version.minor)},
        {QStringLiteral("patch"), static_cast<double>(version.patch)},
        {QStringLiteral("revision"), QString::fromStdString(version.revision)},
        {QStringLiteral("release_type"), QString::fromStdString(version.releaseType)},
        {QStringLiteral("build_date"), ToJsonConverter<QDate>::convert(version.buildDate)},
    };
}

Version FromJsonConverter<Version>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    Version version;
    version.major = json::fromObjectWithDefault<std::uint32_t>(object, QStringLiteral("major"), 0);
    version.minor = json::fromObjectWithDefault<std::uint32_t>(object, QStringLiteral("minor"), 0);
    version.patch = json::fromObjectWithDefault<std::uint32_t>(object, QStringLiteral("patch"), 0);
    version.revision = json::fromObjectWithDefault<std::string>(object, QStringLiteral("revision"), {});
    version.releaseType = json::fromObjectWithDefault<std::string>(object, QStringLiteral("release_type"), {});
    version.buildDate = json::fromObjectWithDefault<QDate>(object, QStringLiteral("build_date"), QDate());
    return version;
}
