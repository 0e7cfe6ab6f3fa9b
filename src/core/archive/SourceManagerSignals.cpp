#include "core/archive/SourceManagerSignals.h"

namespace qel::archive::core {

SourceManagerSignals::SourceManagerSignals(QObject* parent)
    : QObject(parent)
{
    // The signals name these types as written, so queued connections and spies look them up so.
    qRegisterMetaType<Source::ID>("Source::ID");
    qRegisterMetaType<Source*>("Source*");
}

} // namespace qel::archive::core
