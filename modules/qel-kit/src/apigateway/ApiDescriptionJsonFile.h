#pragma once

#include "apigateway/ApiDescription.h"
#include "httpconnector/Permissions.h"

#include <QString>

#include <map>

namespace zef::apigateway {

// The API description file: an object keyed by method path, each {"method": "POST",
// "permissions": {"groups": [...]}}. A path segment that is exactly "{id}" matches any one segment.
// Read once; never changes afterwards, so it may be read from any thread.
class ApiDescriptionJsonFile : public ApiDescription
{
public:
    // Every failure of reading leaves as its exception: exception::FileError, a JSON reading error, or
    // exception::InvalidValue for a method text. A route the file does not describe (or not with its method) is an
    // exception::InvalidValue naming the route (ExceptionInfo) and the file (json::JsonFile).
    explicit ApiDescriptionJsonFile(const QString& path);

    http::HttpRoute route(const QString& path) const override;
    http::HttpRoute route(const QString& path, http::HttpMethod::Value method) const override;

private:
    struct Description
    {
        http::HttpMethod::Value method = http::HttpMethod::UNDEFINED;
        http::Permissions permissions;
    };

    // The exact member, else the first template in the order of member names; null when none fits.
    const Description* find(const QString& path) const;

    QString m_path;
    std::map<QString, Description> m_descriptions;
};

} // namespace zef::apigateway
