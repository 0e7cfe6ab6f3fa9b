#pragma once

// The one exception tree of the system. Classes carry no data: the class says
// what went wrong, the particulars travel as boost::error_info details, and
// what() is Boost's diagnostic text (throw location, dynamic type, details).
//
// Throw with BOOST_THROW_EXCEPTION(exception::X() << detail) so the location is
// recorded; catch by these classes, boost::exception or std::exception.

#include "qttypes/HttpCode.h"
#include "qttypes/Strings.h"

#include <QJsonValue>
#include <QString>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/exception/error_info.hpp>
#include <boost/exception/exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>
#include <boost/throw_exception.hpp>

#include <exception>
#include <string>

namespace exception {

// Detail tags. The tag names are what the diagnostic text shows ("[exception::keyInfo_*] = ...").
struct keyInfo_;
struct valueInfo_;
struct exceptionInfo_;
struct stringValue_;

using KeyInfo = boost::error_info<keyInfo_, std::string>;              // key or name of the entity concerned
using ValueInfo = boost::error_info<valueInfo_, std::string>;          // value or detail of the failed operation
using ExceptionInfo = boost::error_info<exceptionInfo_, std::string>;  // free explanatory text
using StringValue = boost::error_info<stringValue_, QString>;          // text that failed to parse

class General : public virtual boost::exception, public virtual std::exception
{
public:
    const char* what() const noexcept override
    {
        return boost::diagnostic_information_what(*this);
    }
};

class InvalidValue : public virtual General
{
};

class NetworkError : public virtual General
{
};

class MissingEntity : public virtual General
{
};

class DuplicateEntity : public virtual General
{
};

template <class Text>
class StringParseFailed : public virtual General
{
public:
    StringParseFailed() = default;
    explicit StringParseFailed(const Text& text)
    {
        *this << boost::error_info<stringValue_, Text>(text);
    }
};

class StreamError : public virtual General
{
};

class FileError : public virtual StreamError
{
};

namespace json {

struct jsonKey_;
struct jsonError_;
struct jsonValue_;
struct jsonFile_;

using JsonKey = boost::error_info<jsonKey_, QString>;      // key path, parts joined by " > "
using JsonError = boost::error_info<jsonError_, QString>;  // type mismatch, size, parser or file error text
using JsonValue = boost::error_info<jsonValue_, QString>;  // JSON text value that did not parse
using JsonFile = boost::error_info<jsonFile_, QString>;    // path of the JSON file concerned

class InvalidJson : public virtual General
{
};

class MissingNode : public virtual InvalidJson
{
public:
    MissingNode() = default;
    explicit MissingNode(const QString& key)
    {
        *this << JsonKey(key);
    }
};

class UnexpectedType : public virtual InvalidJson
{
public:
    UnexpectedType() = default;

    UnexpectedType(const QString& expected, const QString& actual)
    {
        // One substitution pass: a "%2" inside the expected text stays as it is.
        *this << JsonError(QStringLiteral("Expected %1, got %2").arg(expected, actual));
    }

    UnexpectedType(QJsonValue::Type expected, QJsonValue::Type actual)
        : UnexpectedType(toString(expected), toString(actual))
    {
    }

    static QString toString(QJsonValue::Type type)
    {
        switch (type) {
        case QJsonValue::Null:
            return QStringLiteral("QJsonValue::Null");
        case QJsonValue::Bool:
            return QStringLiteral("QJsonValue::Bool");
        case QJsonValue::Double:
            return QStringLiteral("QJsonValue::Double");
        case QJsonValue::String:
            return QStringLiteral("QJsonValue::String");
        case QJsonValue::Array:
            return QStringLiteral("QJsonValue::Array");
        case QJsonValue::Object:
            return QStringLiteral("QJsonValue::Object");
        case QJsonValue::Undefined:
            return QStringLiteral("QJsonValue::Undefined");
        }
        return QString::number(static_cast<int>(type));
    }
};

class UnexpectedValue : public virtual InvalidJson
{
};

}  // namespace json

namespace http {

struct tag_response_status;
struct tag_response_message;

// Two distinct details under one tag: the status the server answers with, and
// the status of a failed answer the authentication client received.
using ResponseStatus = boost::error_info<tag_response_status, ::http::HttpCode>;
using ReceivedStatus = boost::error_info<tag_response_status, int>;
using ResponseMessage = boost::error_info<tag_response_message, std::string>;

class Exception : public General
{
};

class UnsupportedMethod : public Exception
{
};

// Text the HTTP server answers a failed request with.
template <class E>
std::string responseErrorMessage(const E& e)
{
    if (const auto* boostPart = dynamic_cast<const boost::exception*>(&e)) {
        if (const std::string* message = boost::get_error_info<ResponseMessage>(*boostPart)) {
            return *message;
        }
    }
    return "Internal server error";
}

}  // namespace http

namespace track {

class TrackException : public General
{
};

class OutOfRange : public TrackException
{
};

class InvalidId : public TrackException
{
};

}  // namespace track

}  // namespace exception
