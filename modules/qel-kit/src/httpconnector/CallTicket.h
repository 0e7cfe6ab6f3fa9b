#pragma once

#include "httpconnector/Call.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace http::detail {

struct CallTicket
{
    enum State : int
    {
        Idle,
        Queued,
        Started,
        Dropped,
    };

    // Queued moves to Started when the job begins, or to Dropped when the client drops it first.
    std::atomic<int> state{Idle};
    std::mutex mutex;
    // The first outcome set; the owner's thread delivers it.
    std::optional<CallOutcome> outcome;
};

} // namespace http::detail
