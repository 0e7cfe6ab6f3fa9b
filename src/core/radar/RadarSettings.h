#pragma once

#include "core/properties/Frequency.h"
#include "core/properties/Model.h"
#include "core/properties/NetworkAddress.h"
#include "core/properties/Sensitivity.h"
#include "core/properties/ThresholdControl.h"
#include "core/radar/RadarPosition.h"
#include "core/radar/RadarWorkzone.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <cstdint>

namespace qelcore {

// The whole configuration of one radar as the system keeps it.
struct RadarSettings
{
    // Every member but the model starts at the same value for every model.
    explicit RadarSettings(Model::Value model);

    bool operator==(const RadarSettings& other) const;
    bool operator!=(const RadarSettings& other) const;

    Model::Value model;
    QString id;
    vigrel::RadarWorkzone workzone{DeviceType::SECTORS_360, Sector::SECTOR_0};
    vigrel::RadarPosition position;
    bool monitoringMode = false;
    NetworkAddress address{QStringLiteral("127.0.0.1"), 0};
    bool connectionOn = false;
    bool powerOn = false;
    Frequency::Value frequency = Frequency::FREQ_5640;
    Sensitivity::Value sensitivity = Sensitivity::LEVEL_0;
    std::uint32_t extrapolTime = 0;
    ThresholdControl::Value thresholdControl = ThresholdControl::AUTO;
    std::uint32_t amplitudeThreshold = 0;
    std::uint32_t velocityThreshold = 0;
    // The classifier's parameters as the radar takes them.
    QJsonObject classifierParams;
    // Source of recorded data to play.
    QUrl playerSource;
};

} // namespace qelcore
