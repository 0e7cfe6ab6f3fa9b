#pragma once

#include <QObject>
#include <QString>

namespace qelcore {

// What a camera stream's parameters report: each changed name and address.
class CameraStreamParamsSignals : public QObject
{
    Q_OBJECT

public:
    explicit CameraStreamParamsSignals(QObject* parent = nullptr)
        : QObject(parent)
    {
    }

signals:
    void nameChanged(QString name);
    void fullSizeUrlChanged(QString fullSizeUrl);
    void previewUrlChanged(QString previewUrl);
};

} // namespace qelcore
