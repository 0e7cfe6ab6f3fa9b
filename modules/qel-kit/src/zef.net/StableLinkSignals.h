#pragma once

#include "zef.net/StableLinkState.h"

#include <QObject>

namespace zef::net {

// Lets users follow a link's state without seeing its controller.
class StableLinkSignals : public QObject
{
    Q_OBJECT
public:
    explicit StableLinkSignals(QObject* parent);

signals:
    // Emitted at every state the controller stores, also when the value repeats.
    void linkStateChanged(const zef::net::StableLinkState& state);
};

} // namespace zef::net
