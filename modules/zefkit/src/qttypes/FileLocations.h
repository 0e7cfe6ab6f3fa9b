#pragma once

#include <string>

namespace appkit {

// Folders relative to the working directory (the runtime tree's bin/).
inline std::string configFile(const std::string& name)
{
    return "../etc/" + name;
}

inline std::string cacheFile(const std::string& name)
{
    return "../cache/" + name;
}

}  // namespace appkit
