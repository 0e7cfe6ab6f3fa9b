/*
 * Provides an object made up of player signals alone; they are const, so they can be emitted
 * through a const pointer or from const methods.
 */
#pragma once

#include <QObject>
#include <QString>

namespace qel::archive::core {

// Signals of a video player.
class VideoSignals : public QObject
{
    Q_OBJECT

public:
    explicit VideoSignals(QObject* parent = nullptr)
        : QObject(parent)
    {
    }

signals:
    void playing() const;
    void stopped() const;
    void paused() const;
    void loadStarted() const;
    void loadFinished(QString error = QString()) const;
};

} // namespace qel::archive::core
