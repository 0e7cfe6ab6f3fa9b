#pragma once

#include "core/camera/CameraStreamParamsSignals.h"

#include <gsl/pointers>

#include <QString>

namespace qelcore {

// The parameters of one camera stream; changes are reported by its signals object.
class CameraStreamParams
{
public:
    virtual ~CameraStreamParams() = default;

    virtual QString id() const = 0;
    virtual QString name() const = 0;
    virtual void setName(const QString& name) = 0;
    virtual QString fullSizeUrl() const = 0;
    virtual void setFullSizeUrl(const QString& fullSizeUrl) = 0;
    virtual QString previewUrl() const = 0;
    virtual void setPreviewUrl(const QString& previewUrl) = 0;
    virtual gsl::not_null<CameraStreamParamsSignals*> streamParamsSignals() const = 0;
};

} // namespace qelcore
