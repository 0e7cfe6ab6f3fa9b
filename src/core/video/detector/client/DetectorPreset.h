#pragma once

#include <string>
#include <vector>

namespace qel::video::detector::core {

// One processing pipeline of a video detector; texts are UTF-8.
struct DetectorPreset
{
    std::string id;
    std::string name;
    std::string description;
    std::vector<std::string> pipelineIn;
    std::vector<std::string> pipelineOut;

    bool operator==(const DetectorPreset& other) const;
    bool operator!=(const DetectorPreset& other) const;
};

// The detector's preset list.
struct DetectorPresetsData
{
    std::vector<DetectorPreset> presets;
};

// The id of the detector's current preset.
struct DetectorCurrentPresetData
{
    std::string currentPreset;
};

} // namespace qel::video::detector::core
