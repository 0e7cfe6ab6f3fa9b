#pragma once

#include <QObject>

namespace qel::archive::core {

// Where the recorders tell that a segment could not be written for lack of space, so that the video retention
// makes room at once rather than at its next period. One for the process: the recorders and the retention are
// built apart from each other. Emitted on any thread (a GStreamer streaming thread among them).
class VideoSpaceSignals : public QObject
{
    Q_OBJECT

public:
    static VideoSpaceSignals& instance();

signals:
    void spaceLacking();

private:
    VideoSpaceSignals() = default;
};

} // namespace qel::archive::core
