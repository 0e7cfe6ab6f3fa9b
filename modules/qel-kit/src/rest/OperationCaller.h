/*
 * Abstract request side of a REST client, which lets callers work without knowing the connection
 * or transport behind it. The overloads differ in what the caller learns: success as a JSON object
 * or as text, failure as an int code, or nothing.
 */
#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>
#include <string>

namespace zef::rest {

// JSON requests to a remote service's API; each outcome is reported by the connection. Callbacks hold
// functions: an empty one is a caller error.
class OperationCaller
{
public:
    // Lets an implementation be deleted through a pointer to this interface.
    virtual ~OperationCaller() = default;

    virtual void get(const QString& path, const std::function<void(const QJsonObject&)>& callback) const = 0;
    virtual void get(const QString& path, const QJsonObject& params,
                     std::function<void(const QJsonObject&)> callback) const = 0;
    virtual void get(const QString& path, const QJsonObject& params,
        std::function<void(const std::string&)> textCallback, std::function<void(int)> errorCallback) const = 0;
    virtual void post(const QString& path, const QJsonObject& body) const = 0;
    // The single callback here is for failure, whereas in the three-argument put it is for
    // success.
    virtual void post(const QString& path, const QJsonObject& body, std::function<void(int)> errorCallback) const = 0;
    virtual void post(const QString& path, const QJsonObject& body, std::function<void(const QJsonObject&)> callback,
                      std::function<void(int)> errorCallback) const = 0;
    virtual void put(const QString& path, const QJsonObject& body,
                     std::function<void(const QJsonObject&)> callback) const = 0;
    virtual void put(const QString& path, const QJsonObject& body, std::function<void(const QJsonObject&)> callback,
                     std::function<void(int)> errorCallback) const = 0;
    // Success is not told to the caller; the callback runs only on failure.
    virtual void del(const QString& path, const QJsonObject& body, std::function<void(int)> errorCallback) const = 0;
};

} // namespace zef::rest
