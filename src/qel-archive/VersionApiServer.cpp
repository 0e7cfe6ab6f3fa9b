/*
 * Answers "get_version" on the gateway with this build's version as JSON. The factory passes
 * buildVersion() to a VersionApiServer, whose adapter registers the handler while it is being
 * constructed; each request then asks the provider anew.
 */
#include "qel-archive/VersionApiServer.h"

#include "apigateway/ApiGateway.h"

namespace qel::application::server {

VersionProviderApiAdapter::VersionProviderApiAdapter(gsl::not_null<const core::VersionProvider*> provider,
                                                     zef::apigateway::ApiGateway& gateway)
    : provider(provider)
{
    // Must follow the initializer list, since setup() reads the provider member.
    setup(gateway);
}

void VersionProviderApiAdapter::setup(zef::apigateway::ApiGateway& gateway)
{
    // The handler captures this pointer and not the adapter, so the provider must outlive every
    // call of the handler.
    const core::VersionProvider* source = provider;
    gateway.registerSyncHandler(QStringLiteral("get_version"),
                                zef::apigateway::ApiGateway::JsonHandler([source](const QJsonObject&) {
                                    // No version is an error answer of the gateway.
                                    return ToJsonConverter<core::Version>::convert(source->version().value())
                                        .toObject();
                                }));
}

VersionApiServer::VersionApiServer(core::Version version, zef::apigateway::ApiGateway& gateway)
    : provider(std::move(version))
    , adapter(&provider, gateway)
{
}

std::unique_ptr<VersionApiServer> makeVersionApiServer(zef::apigateway::ApiGateway& gateway)
{
    return std::make_unique<VersionApiServer>(core::buildVersion(), gateway);
}

} // namespace qel::application::server
