/*
 * Finds the numeric address and port of either end of a socket. The peer and local lookups differ
 * only in the system call and share one conversion, which runs only when that call succeeds.
 */
#include "httpconnector/HttpConnection.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

namespace http {

namespace httpconnection_impl {

void addressOf(const sockaddr_storage& address, std::string& ip, int& port)
{
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    // The length follows the family: IPv6 needs the larger sockaddr_in6.
    const auto size =
        static_cast<socklen_t>(address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in));
    // The numeric flags avoid a name server lookup, which could block the caller.
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), size, host, sizeof(host), service, sizeof(service),
                      NI_NUMERICHOST | NI_NUMERICSERV)
        == 0)
    {
        ip = host;
        // NI_NUMERICSERV makes this decimal text, so "8080" gives 8080.
        port = std::atoi(service);
    }
}

} // namespace httpconnection_impl

void peerAddressOf(socket_t sock, std::string& ip, int& port)
{
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    {
        httpconnection_impl::addressOf(address, ip, port);
    }
}

void localAddressOf(socket_t sock, std::string& ip, int& port)
{
    sockaddr_storage address{};
    socklen_t size = sizeof(address);
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    {
        httpconnection_impl::addressOf(address, ip, port);
    }
}

} // namespace http
