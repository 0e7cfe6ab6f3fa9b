#pragma once

#include "core/archive/CollectorSignals.h"

#include <gsl/pointers>

#include <QObject>

namespace qel::archive::core {

// Records something while told to.
class Collector
{
public:
    virtual ~Collector() = default;

    virtual void collect() = 0;
    virtual void stop() = 0;
    virtual gsl::not_null<CollectorSignals*> collectorSignals() const = 0;
};

// Base of the collectors that live on a thread of their own.
class QObjectCollector : public QObject, public Collector
{
    Q_OBJECT

public:
    explicit QObjectCollector(QObject* parent = nullptr)
        : QObject(parent)
    {
    }
};

} // namespace qel::archive::core
