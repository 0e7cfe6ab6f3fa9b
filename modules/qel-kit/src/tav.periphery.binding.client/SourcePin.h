#pragma once

#include "tav.periphery.binding.client/Pin.h"

#include <QObject>

#include <QMetaType>

#include <string>
#include <vector>

namespace tav::periphery::binding::core {

// A source-pin binding as the platform keeps it; the client only carries it.
struct SourcePin
{
    Q_GADGET

public:
    enum Type
    {
        Relay = 0,
    };
    Q_ENUM(Type)

    std::string name;
    std::string sourceId;
    Type type = Relay;
    Pin pin;
};

using SourcePins = std::vector<SourcePin>;

// The binding meant by a request, by name.
struct SourcePinIdentifier
{
    std::string name;
};

// The binding known as oldName replaced by newSourcePin, whose name may differ.
struct SourcePinToUpdate
{
    std::string oldName;
    SourcePin newSourcePin;
};

bool operator==(const SourcePin& a, const SourcePin& b);
bool operator!=(const SourcePin& a, const SourcePin& b);
bool operator==(const SourcePinIdentifier& a, const SourcePinIdentifier& b);
bool operator!=(const SourcePinIdentifier& a, const SourcePinIdentifier& b);
bool operator==(const SourcePinToUpdate& a, const SourcePinToUpdate& b);
bool operator!=(const SourcePinToUpdate& a, const SourcePinToUpdate& b);

} // namespace tav::periphery::binding::core

Q_DECLARE_METATYPE(tav::periphery::binding::core::SourcePin)
Q_DECLARE_METATYPE(tav::periphery::binding::core::SourcePinIdentifier)
Q_DECLARE_METATYPE(tav::periphery::binding::core::SourcePinToUpdate)
