#pragma once

#include "json/JsonConverter.h"

#include <QDate>
#include <QJsonValue>

#include <cstdint>
#include <optional>
#include <string>

namespace qel::application::core {

// The build operators' clients talk to.
struct Version
{
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    std::string revision;    // the build's commit id (UTF-8)
    std::string releaseType; // UTF-8
    QDate buildDate;
};

bool operator==(const Version& a, const Version& b);

class VersionProvider
{
public:
    virtual ~VersionProvider() = default;

    virtual std::optional<Version> version() const = 0;
};

class PlainVersionProvider : public VersionProvider
{
public:
    explicit PlainVersionProvider(Version version);

    std::optional<Version> version() const override;

private:
    const Version fixed;
};

// This build's version: 0.12.2 of 16 June 2023, with the commit it was built from.
Version buildVersion();

} // namespace qel::application::core

template <>
struct ToJsonConverter<qel::application::core::Version>
{
    static QJsonValue convert(const qel::application::core::Version& version);
};

// Every member optional: numbers default to 0, texts to empty, "build_date" absent or null to a null date.
template <>
struct FromJsonConverter<qel::application::core::Version>
{
    static qel::application::core::Version get(const QJsonValue& value);
};
