/*
 * Looks up the range limits of a radar in two constant tables, one keyed by model and device type,
 * the other by model alone. A miss is logged as an error and answered with a fixed fallback, so
 * callers get a usable number and no sign of the miss other than the log.
 */
#include "core/radar/RadarTraits.h"

#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <map>
#include <utility>

namespace vigrel {

int RadarTraits::maxRange(Model::Value model, DeviceType::Value deviceType)
{
    // Built once, on the first call. The key is the pair because the limit can depend on both
    // parts: TL_340 reaches 500 with SECTORS_360 but 700 with SECTORS_180.
    static const std::map<std::pair<Model::Value, DeviceType::Value>, int> ranges{
        {{Model::TL_340, DeviceType::SECTORS_360}, 500},  {{Model::TL_340, DeviceType::SECTORS_180}, 700},
        {{Model::TL_340, DeviceType::SECTORS_120}, 700},  {{Model::TL_340, DeviceType::SECTORS_60}, 700},
        {{Model::SK_620, DeviceType::SECTORS_360}, 800},  {{Model::SK_620, DeviceType::SECTORS_180}, 1000},
        {{Model::SK_620, DeviceType::SECTORS_120}, 1200}, {{Model::SK_620, DeviceType::SECTORS_60}, 1200},
        {{Model::SK_1500, DeviceType::SECTORS_360}, 1200}, {{Model::SK_1500, DeviceType::SECTORS_180}, 1200},
        {{Model::SK_1500, DeviceType::SECTORS_120}, 1200}, {{Model::SK_1500, DeviceType::SECTORS_60}, 1200},
    };
    const auto it = ranges.find({model, deviceType});
    if (it != ranges.end())
        return it->second;

    // Texts first, so that a value without a display text throws before anything is logged.
    const QString modelText = Model::toString(model);
    const QString deviceTypeText = DeviceType::toString(deviceType);
    APPKIT_LOG(appkit::logger::SeverityLevel::ERROR)
        << "Unsupported model or device type: " << modelText << ", " << deviceTypeText;
    // Equal to the smallest limit in the table, so an unknown pair gets no longer range than a
    // known one.
    return 500;
}

int RadarTraits::minRange(Model::Value model)
{
    static const std::map<Model::Value, int> ranges{
        {Model::TL_340, 10},
        {Model::SK_620, 15},
        {Model::SK_1500, 15},
    };
    const auto it = ranges.find(model);
    if (it != ranges.end())
        return it->second;

    // Converted before the log line starts, for the same reason as in maxRange().
    const QString modelText = Model::toString(model);
    APPKIT_LOG(appkit::logger::SeverityLevel::ERROR) << "Unsupported model: " << modelText;
    return 1;
}

} // namespace vigrel
