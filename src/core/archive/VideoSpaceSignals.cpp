/*
 * Creates the hub on the first call, once even under concurrent calls.
 */
#include "core/archive/VideoSpaceSignals.h"

namespace qel::archive::core {

VideoSpaceSignals& VideoSpaceSignals::instance()
{
    static VideoSpaceSignals hub;
    return hub;
}

} // namespace qel::archive::core
