#pragma once

#include <QString>

namespace http {

// A login with its password. The password is never written to JSON.
struct Credentials
{
    QString login;
    QString password;
};

} // namespace http
