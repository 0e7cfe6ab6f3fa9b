#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>

namespace zef::rest {

// Feed messages of one type to one callback.
class MessageSubscriber
{
public:
    virtual ~MessageSubscriber() = default;

    // Throws exception::DuplicateEntity when the type is already subscribed.
    virtual void subscribe(const QString& type, std::function<void(const QJsonObject&)> callback) const = 0;
    virtual void unsubscribe(const QString& type) const = 0;
};

} // namespace zef::rest
