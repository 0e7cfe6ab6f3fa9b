#pragma once

#include <QDateTime>
#include <QString>

namespace qel::archive::core {

// A playlist request: one stream of one source over a time range. Host and port are those under
// which the client reaches this service; the segment URLs of the playlist are built from them.
struct PlaylistSettings
{
    QString host;
    int port = 0;
    QString deviceId;
    QString streamId;
    QDateTime begin;
    QDateTime end;
};

} // namespace qel::archive::core
