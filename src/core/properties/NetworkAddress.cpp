#include "core/properties/NetworkAddress.h"

#include "qttypes/Exceptions.h"

#include <boost/throw_exception.hpp>

#include <QMetaType>
#include <QRegularExpression>

namespace NetworkAddress {

std::tuple<QString, int> parse(const Value& address)
{
    // The whole text: a plain "$" would also match before a trailing line feed.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("(.+):(\\d{1,5})")));

    const auto match = pattern.match(address);
    if (!match.hasMatch())
        BOOST_THROW_EXCEPTION(exception::InvalidValue());

    bool ok = false;
    // \d also matches non-Latin digits, which toInt does not take: those fail here.
    const int port = match.captured(2).toInt(&ok, 10);
    if (!ok || port > 65535)
        BOOST_THROW_EXCEPTION(exception::InvalidValue());
    return {match.captured(1), port};
}

void registerTypes()
{
    qRegisterMetaType<Value>("NetworkAddress.Value");
}

} // namespace NetworkAddress

namespace qelcore {

bool NetworkAddress::operator==(const NetworkAddress& other) const
{
    return host == other.host && port == other.port;
}

bool NetworkAddress::operator!=(const NetworkAddress& other) const
{
    return !(*this == other);
}

} // namespace qelcore
