#pragma once

#include "json/ConverterBase.h"

#include <QJsonValue>
#include <QMetaType>
#include <QObject>
#include <QString>

namespace qelcore {

// Identity of a track as the reporting device gives it.
struct TrackId
{
    Q_GADGET
    Q_PROPERTY(int source MEMBER source CONSTANT)
    Q_PROPERTY(QString unique MEMBER unique CONSTANT)
    Q_PROPERTY(QString unit MEMBER unit CONSTANT)
    Q_PROPERTY(QString device MEMBER device CONSTANT)

public:
    int source = 0;
    QString unique;
    QString unit;
    // Compared with the device ids of the archive's sources and of track searches.
    QString device;
};

bool operator==(const TrackId& a, const TrackId& b);
bool operator!=(const TrackId& a, const TrackId& b);
// By source, then unique, unit and device.
bool operator<(const TrackId& a, const TrackId& b);

} // namespace qelcore

Q_DECLARE_METATYPE(qelcore::TrackId)

template <>
struct ToJsonConverter<qelcore::TrackId>
{
    static QJsonValue convert(const qelcore::TrackId& id);
};

// "source", "unique", "unit" and "device" are all required.
template <>
struct FromJsonConverter<qelcore::TrackId>
{
    static qelcore::TrackId get(const QJsonValue& value);
};
