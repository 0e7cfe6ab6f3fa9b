/*
 * Ties a version provider to the gateway's "get_version" method. VersionApiServer owns both the
 * provider and the adapter that points to it, so constructing one is enough to register the
 * method.
 */
#pragma once

#include "qel-archive/Version.h"

#include <gsl/gsl>

#include <memory>

namespace zef::apigateway {
class ApiGateway;
}

namespace qel::application::server {

// Serves "get_version" on the gateway.
class VersionProviderApiAdapter
{
public:
    VersionProviderApiAdapter(gsl::not_null<const core::VersionProvider*> provider,
                              zef::apigateway::ApiGateway& gateway);

    void setup(zef::apigateway::ApiGateway& gateway);

private:
    gsl::not_null<const core::VersionProvider*> provider;
};

class VersionApiServer
{
public:
    VersionApiServer(core::Version version, zef::apigateway::ApiGateway& gateway);

    // A copied adapter would still point to the provider inside the source object; deleting the
    // copy operations rules out moves as well.
    VersionApiServer(const VersionApiServer&) = delete;
    VersionApiServer& operator=(const VersionApiServer&) = delete;

private:
    // The adapter goes first.
    core::PlainVersionProvider provider;
    VersionProviderApiAdapter adapter;
};

std::unique_ptr<VersionApiServer> makeVersionApiServer(zef::apigateway::ApiGateway& gateway);

} // namespace qel::application::server
