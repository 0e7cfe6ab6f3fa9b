/*
 * Gives routes the strict order by which a std::set detects a path and method already registered.
 */
#include "httpconnector/HttpRoute.h"

namespace http {

bool operator<(const HttpRoute& left, const HttpRoute& right)
{
    if (left.path != right.path)
    {
        return left.path < right.path;
    }
    return static_cast<int>(left.method) < static_cast<int>(right.method);
}

} // namespace http
