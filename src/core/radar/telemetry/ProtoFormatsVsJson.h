/*
 * Declares the JSON converter specializations for the three radar status records. Reading checks
 * the length of the decoded bytes, not their meaning, which is left to the code that interprets a
 * record.
 */
#pragma once

#include "core/radar/telemetry/ProtoFormats.h"
#include "json/ConverterBase.h"

// Each status record travels as the Base64 text of its raw bytes
// (the clutter words little-endian, levels then states).

template <>
struct FromJsonConverter<ProtoFormats::SignalParams::HwStatus>
{
    // Throws InvalidJson unless the text decodes to exactly 20 bytes.
    static ProtoFormats::SignalParams::HwStatus get(const QJsonValue& value);
};

template <>
struct ToJsonConverter<ProtoFormats::SignalParams::HwStatus>
{
    static QJsonValue convert(const ProtoFormats::SignalParams::HwStatus& value);
};

template <>
struct FromJsonConverter<ProtoFormats::SignalParams::DeviceStatus>
{
    // Throws InvalidJson unless the text decodes to exactly 24 bytes.
    static ProtoFormats::SignalParams::DeviceStatus get(const QJsonValue& value);
};

template <>
struct ToJsonConverter<ProtoFormats::SignalParams::DeviceStatus>
{
    static QJsonValue convert(const ProtoFormats::SignalParams::DeviceStatus& value);
};

template <>
struct FromJsonConverter<ProtoFormats::AllZonesClutterLevel>
{
    // Throws InvalidJson unless the text decodes to exactly 192 bytes, 48 words of four.
    static ProtoFormats::AllZonesClutterLevel get(const QJsonValue& value);
};

template <>
struct ToJsonConverter<ProtoFormats::AllZonesClutterLevel>
{
    static QJsonValue convert(const ProtoFormats::AllZonesClutterLevel& value);
};
