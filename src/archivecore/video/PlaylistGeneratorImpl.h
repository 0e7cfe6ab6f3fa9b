#pragma once

#include "archivehls/PlaylistGenerator.h"
#include "core/archive/PlaylistGenerator.h"

#include <gsl/gsl>

#include <memory>

namespace qel::archive::dao {
class DeviceSourcesTable;
class HlsSegmentsTable;
class TableProvider;
} // namespace qel::archive::dao

namespace qel::archive::video {

// The playlist of one recorded stream over a time range, with entries pointing at the files this
// service serves under "/hls". A request only reads: it never creates a source row.
class PlaylistGeneratorImpl : public qel::archive::core::PlaylistGenerator
{
public:
    // The provider must outlive the generator.
    explicit PlaylistGeneratorImpl(gsl::not_null<qel::archive::dao::TableProvider*> provider);
    ~PlaylistGeneratorImpl() override;

    std::string generate(const qel::archive::core::PlaylistSettings& settings) const override;

    // "http://<host>:<port>/hls/<deviceId>/<streamId>".
    static QString createUrl(const qel::archive::core::PlaylistSettings& settings);

private:
    gsl::not_null<qel::archive::dao::TableProvider*> m_provider;
    gsl::not_null<qel::archive::dao::HlsSegmentsTable*> m_hlsSegments;
    gsl::not_null<qel::archive::dao::DeviceSourcesTable*> m_sources;
    std::unique_ptr<qel::archive::hls::PlaylistGenerator> m_generator;
};

} // namespace qel::archive::video
