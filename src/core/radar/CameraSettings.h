#pragma once

#include "core/properties/NetworkAddress.h"
#include "core/radar/RadarPosition.h"

#include <QString>

#include <vector>

namespace qelcore {

// The configuration of a camera kept by a device record.
struct CameraSettings
{
    struct Stream
    {
        QString name;
        QString full_size_url;
        QString preview_url;

        bool operator==(const Stream& other) const;
        bool operator!=(const Stream& other) const;
    };

    // Streams compare in order; a NaN azimuth is never equal.
    bool operator==(const CameraSettings& other) const;
    bool operator!=(const CameraSettings& other) const;

    std::vector<Stream> streams;
    NetworkAddress address{QStringLiteral("127.0.0.1"), 0};
    bool connectionOn = false;
    vigrel::RadarPosition position;
    QString model;
    QString id;
};

} // namespace qelcore
