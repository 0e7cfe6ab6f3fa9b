#pragma once

#include "httpconnector/Credentials.h"

namespace qel::archive::core {

// The device login of a source. The password is taken from a request but never written back.
struct SourceCredentials
{
    http::Credentials device;
};

} // namespace qel::archive::core
