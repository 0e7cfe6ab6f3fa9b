#pragma once

#include <QString>

namespace qel::archive::hls {

// The recorder of one camera stream.
class Collector
{
public:
    virtual ~Collector() = default;

    // The RTSP address, without user information; called before every start().
    virtual void setUrl(const char* url) = 0;
    // Begins recording under supervision.
    virtual void start() = 0;
    virtual void stop() = 0;
    // The camera login, called before start(); an empty login sends none. The password is never logged.
    virtual void setCredentials(const QString& login, const QString& password) = 0;
};

} // namespace qel::archive::hls
