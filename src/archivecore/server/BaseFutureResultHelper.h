#pragma once

#include <QObject>

namespace qel::archive::client {

// The base of helpers that take a query's future result on the thread of their Qt context; subclasses give the
// slot a body. The service itself waits on its futures and makes none.
class BaseFutureResultHelper : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

private slots:
    virtual void handleFutureResult();
};

} // namespace qel::archive::client
