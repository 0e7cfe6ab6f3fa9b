/*
 * Hands the object to its QObject parent, which deletes it.
 */
#include "zef.net/StableLinkSignals.h"

namespace zef::net {

StableLinkSignals::StableLinkSignals(QObject* parent)
    : QObject(parent)
{
}

} // namespace zef::net
