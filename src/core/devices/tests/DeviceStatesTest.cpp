/*
 * Checks eight state holder classes against one table of numbers, key strings and display strings.
 * A type-erased wrapper turns each holder's static functions into callables taking int or text,
 * and a lookup by class name picks the wrapper a table row asks for. One parameterized test walks
 * the valid and invalid numbers through key, display and parse; another feeds the parser texts
 * that are not keys and inspects the exception. Two plain tests cover what the table leaves out:
 * similar holders that number their states differently, and calls through Qt's meta-object system.
 */
#include "core/devices/ConnectionState.h"
#include "core/devices/DeviceAuthenticationState.h"
#include "core/devices/DeviceConnectionState.h"
#include "core/devices/DeviceState.h"
#include "core/devices/OperationResult.h"
#include "core/devices/PriorityMode.h"
#include "core/devices/SynchronizationState.h"
#include "core/devices/UnitCondition.h"

#include "qttypes/Exceptions.h"

#include <boost/exception/get_error_info.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace {

// One holder seen through plain functions, so that one table covers all eight.
struct Holder
{
    // Matched against the holder column of the test tables, so the two spellings must be the same.
    const char* name;
    std::function<QString(int)> key;
    std::function<QString(int)> display;
    std::function<int(const QString&)> parse;
};

// For holders whose parser is called fromString. The number is cast to H::Value inside the
// lambdas, so a table row can also hold a number that no key belongs to.
template <class H>
Holder holderWithFromString(const char* name)
{
    return {name, [](int v) { return H::toQString(static_cast<typename H::Value>(v)); },
            [](int v) { return H::toDisplayString(static_cast<typename H::Value>(v)); },
            [](const QString& s) { return static_cast<int>(H::fromString(s)); }};
}

// Differs from holderWithFromString only in the name of the parser it calls; a holder passed to
// the wrong one of the two does not compile.
template <class H>
Holder holderWithFromQString(const char* name)
{
    return {name, [](int v) { return H::toQString(static_cast<typename H::Value>(v)); },
            [](int v) { return H::toDisplayString(static_cast<typename H::Value>(v)); },
            [](const QString& s) { return static_cast<int>(H::fromQString(s)); }};
}

const Holder& holder(const std::string& name)
{
    // Built on the first call and not changed afterwards, so the references handed out stay valid
    // for the rest of the run.
    static const std::vector<Holder> holders{
        holderWithFromString<qelcore::DeviceAuthenticationState>("DeviceAuthenticationState"),
        holderWithFromString<qelcore::DeviceConnectionState>("DeviceConnectionState"),
        holderWithFromString<qelcore::DeviceState>("DeviceState"),
        holderWithFromString<qelcore::PriorityMode>("PriorityMode"),
        holderWithFromQString<qelcore::ConnectionState>("ConnectionState"),
        holderWithFromQString<qelcore::OperationResult>("OperationResult"),
        holderWithFromQString<qelcore::SynchronizationState>("SynchronizationState"),
        holderWithFromQString<qelcore::UnitCondition>("UnitCondition"),
    };
    for (const auto& h : holders)
        if (name == h.name)
            return h;
    // A misspelt name in a table row ends up here and fails that row's test, instead of passing
    // without checking anything.
    throw std::logic_error("no holder " + name);
}

// key nullptr: the number has no key; display as the holder shows it.
struct StateCase
{
    const char* holder;
    int value;
    const char* key;
    const char* display;
};

// GoogleTest finds this through the argument's namespace and uses it to print the parameter, so a
// failing row reads as DeviceState(-1) and not as raw bytes.
std::ostream& operator<<(std::ostream& os, const StateCase& c)
{
    return os << c.holder << "(" << c.value << ")";
}

class DeviceStates : public ::testing::TestWithParam<StateCase>
{
};

// The display text is checked first because it is expected for numbers without a key too. Parsing
// is the reverse of the key: UnitCondition 3 gives "CRITICAL", and "CRITICAL" must give 3 again.
TEST_P(DeviceStates, KeyDisplayAndParseAgree)
{
    const auto& c = GetParam();
    const auto& h = holder(c.holder);
    EXPECT_EQ(h.display(c.value), QString::fromUtf8(c.display));
    if (c.key == nullptr) {
        EXPECT_TRUE(h.key(c.value).isEmpty());
        // Without a key there is no text to parse, so the checks below do not apply.
        return;
    }
    EXPECT_EQ(h.key(c.value), QString::fromLatin1(c.key));
    EXPECT_EQ(h.parse(QString::fromLatin1(c.key)), c.value);
    // Display texts and other cases are not keys.
    EXPECT_THROW(h.parse(QString::fromLatin1(c.key).toLower()), exception::StringParseFailed<QString>);
}

// A number can have a key and still be shown as invalid: PriorityMode 3 gives "COUNT" and parses
// back to 3, while its display text is "Invalid value". Rows with nullptr lie outside the numbers
// that have keys, on either side: DeviceState -1, UnitCondition 5.
INSTANTIATE_TEST_SUITE_P(
    AllHolders, DeviceStates,
    ::testing::Values(
        StateCase{"DeviceAuthenticationState", 0, "UNDEFINED", "Undefined"},
        StateCase{"DeviceAuthenticationState", 1, "IDLE", "Not authenticated"},
        StateCase{"DeviceAuthenticationState", 2, "PROGRESS", "Authenticating"},
        StateCase{"DeviceAuthenticationState", 3, "SUCCESS", "Authenticated"},
        StateCase{"DeviceAuthenticationState", 4, "FAILURE", "Authentication failure"},
        StateCase{"DeviceAuthenticationState", 5, nullptr, "Invalid value"},
        StateCase{"DeviceConnectionState", 0, "UNDEFINED", "Undefined"},
        StateCase{"DeviceConnectionState", 1, "DISCONNECTED", "Disconnected"},
        StateCase{"DeviceConnectionState", 2, "CONNECTING", "Connecting"},
        StateCase{"DeviceConnectionState", 3, "CONNECTED", "Connected"},
        StateCase{"DeviceConnectionState", 4, nullptr, "Invalid value"},
        StateCase{"DeviceState", 0, "UNDEFINED", "Undefined"},
        StateCase{"DeviceState", 1, "ON", "On"},
        StateCase{"DeviceState", 2, "OFF", "Off"},
        StateCase{"DeviceState", -1, nullptr, "Invalid value"},
        StateCase{"PriorityMode", 0, "FIRST", "Target with highest priority"},
        StateCase{"PriorityMode", 1, "FIRST_N", "N targets with highest priorities"},
        StateCase{"PriorityMode", 2, "NONE", "No targets"},
        StateCase{"PriorityMode", 3, "COUNT", "Invalid value"},
        StateCase{"ConnectionState", 0, "DISCONNECTED", "Disconnected"},
        StateCase{"ConnectionState", 1, "CONNECTING", "Connecting"},
        StateCase{"ConnectionState", 2, "CONNECTED", "Connected"},
        StateCase{"ConnectionState", 3, nullptr, "Invalid value"},
        StateCase{"OperationResult", 0, "UNKNOWN", "Unknown"},
        StateCase{"OperationResult", 1, "SUCCESS", "Success"},
        StateCase{"OperationResult", 2, "UNAUTHORIZED", "Unauthorized"},
        StateCase{"OperationResult", 3, "NOT_PERMITTED", "Not permitted"},
        StateCase{"SynchronizationState", 0, "UNKNOWN", "Unknown"},
        StateCase{"SynchronizationState", 1, "SYNCHRONIZED", "Synchronized"},
        StateCase{"SynchronizationState", 2, "WAIT_CONFIRM", "Wait confirmation"},
        StateCase{"SynchronizationState", 3, "CONFIRMED", "Confirmed"},
        StateCase{"SynchronizationState", 4, "DIFFERENT", "Different"},
        StateCase{"SynchronizationState", 5, "NOT_PERMITTED", "Not permitted"},
        StateCase{"SynchronizationState", 6, nullptr, "Invalid value"},
        StateCase{"UnitCondition", 0, "NORMAL", "Normal"},
        StateCase{"UnitCondition", 1, "INTERFERENCE", "Interference"},
        StateCase{"UnitCondition", 2, "INTENSIVE_INTERFERENCE", "Intensive interference"},
        StateCase{"UnitCondition", 3, "CRITICAL", "Critical"},
        StateCase{"UnitCondition", 4, "FAILURE", "Failure"},
        StateCase{"UnitCondition", 5, nullptr, "Invalid value"}));

struct BadTextCase
{
    const char* holder;
    const char* text;
};

class DeviceStatesBadText : public ::testing::TestWithParam<BadTextCase>
{
};

// Only the parse failure type is caught; another exception leaves the body and GoogleTest reports
// it as a failure. FAIL() covers the opposite case, a text that was accepted.
TEST_P(DeviceStatesBadText, FailsCarryingTheText)
{
    const auto& c = GetParam();
    const auto text = QString::fromUtf8(c.text);
    try {
        holder(c.holder).parse(text);
        FAIL() << "parsed " << c.text;
    } catch (const exception::StringParseFailed<QString>& e) {
        // The pointer is null when the exception carries no such value, hence the ASSERT before it
        // is dereferenced. It points into the exception, so it must not be used after the catch
        // block.
        const auto* carried = boost::get_error_info<exception::StringValue>(e);
        ASSERT_NE(carried, nullptr);
        EXPECT_EQ(*carried, text);
    }
}

// Each row is a near miss: "Critical" is the display text of 3 and "3" its number, " CRITICAL"
// shows that blanks are not trimmed, and "UNDEFINED" is a key of DeviceConnectionState but not of
// ConnectionState.
INSTANTIATE_TEST_SUITE_P(
    NotKeys, DeviceStatesBadText,
    ::testing::Values(BadTextCase{"UnitCondition", "Critical"}, BadTextCase{"UnitCondition", "3"},
                      BadTextCase{"UnitCondition", " CRITICAL"}, BadTextCase{"DeviceState", ""},
                      BadTextCase{"ConnectionState", "UNDEFINED"}, BadTextCase{"PriorityMode", "No targets"}));

// DeviceConnectionState has UNDEFINED at 0, which moves its other states up by one. Casting a
// number from one type to the other would therefore turn 2, CONNECTING, into CONNECTED.
TEST(DeviceStates, LikeHoldersDifferInTheirNumbers)
{
    EXPECT_EQ(qelcore::DeviceConnectionState::toQString(static_cast<qelcore::DeviceConnectionState::Value>(2)),
              QStringLiteral("CONNECTING"));
    EXPECT_EQ(qelcore::ConnectionState::toQString(static_cast<qelcore::ConnectionState::Value>(2)),
              QStringLiteral("CONNECTED"));
    EXPECT_EQ(qelcore::UnitCondition::fromQString(QStringLiteral("CRITICAL")), 3);
}

TEST(DeviceStates, OperationsAreInvokableThroughTheMetaObject)
{
    // invokeMethod needs an object, although the other tests use the functions without one. The
    // local name hides the lookup function holder() in this body.
    qelcore::UnitCondition holder;
    QString text;
    // The method is found by its name at run time, so renaming it or changing its argument type
    // shows up here as false, not as a compile error. The direct connection runs it within this
    // call, which is why text can be read right after.
    ASSERT_TRUE(QMetaObject::invokeMethod(&holder, "toDisplayString", Qt::DirectConnection, Q_RETURN_ARG(QString, text),
                                          Q_ARG(qelcore::UnitCondition::Value, qelcore::UnitCondition::CRITICAL)));
    EXPECT_EQ(text, QStringLiteral("Critical"));
}

} // namespace
