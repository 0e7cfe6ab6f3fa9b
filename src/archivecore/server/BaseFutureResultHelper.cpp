/*
 * Gives the slot a default body that ignores the result.
 */
#include "archivecore/server/BaseFutureResultHelper.h"

namespace qel::archive::client {

void BaseFutureResultHelper::handleFutureResult()
{
}

} // namespace qel::archive::client
