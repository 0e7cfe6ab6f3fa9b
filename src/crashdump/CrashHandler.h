#pragma once

#include <memory>
#include <string>

namespace crashdump {

class CrashHandlerPrivate;

// Leaves a text dump of a crashing process in a folder: signal, address, thread, backtrace and memory map.
// The handler itself allocates nothing, takes no lock and logs nothing: it may run in any broken state.
class CrashHandler
{
public:
    static CrashHandler& instance();

    // Installs the handlers once for the folder, which must exist; later calls change nothing.
    void init(const std::string& dumpPath);
    // Kept for callers that set it; nothing reads it.
    void setReportCrashesToSystem(bool report);
    // Writes a dump of the running process at once under a name of its own; needs init first.
    void writeMinidump();

    CrashHandler(const CrashHandler&) = delete;
    CrashHandler& operator=(const CrashHandler&) = delete;

private:
    CrashHandler();
    ~CrashHandler();

    std::unique_ptr<CrashHandlerPrivate> d;
};

} // namespace crashdump
