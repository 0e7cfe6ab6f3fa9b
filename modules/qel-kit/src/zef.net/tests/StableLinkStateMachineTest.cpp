/*
 * Drives a StableLinkStateMachine through lists of requests and compares the trace lines it
 * writes, text and order, with the expected ones. In the parameterised test the machine first
 * reaches offline in the event loop, then the captured log is cleared, the requests are made and
 * pending events are run, so the final comparison covers the requests alone. Two plain tests check
 * the nesting of states without a start, and a request made from a second thread.
 */
#include "testsupport/LogCapture.h"

#include "zef.net/StableLinkStateMachine.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zef::net {
namespace {

using Texts = std::vector<std::string>;
using testsupport::LogCapture;

// Upper limit in milliseconds for one wait; a wait ends as soon as its signal arrives, so only a
// failing run takes this long.
constexpr int waitLimitMs = 5000;

std::string entered(const std::string& name)
{
    return "TRACE StableLinkStateMachine entered " + name;
}

std::string exited(const std::string& name)
{
    // The second space after "exited" is part of the expected text, as lines are compared whole.
    return "TRACE StableLinkStateMachine exited  " + name;
}

// A parent state is entered before its initial child, hence online before connecting.
const Texts goingOnline{exited("offline"), entered("online"), entered("connecting")};

Texts cat(std::initializer_list<Texts> parts)
{
    Texts all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct MachineCase
{
    // Becomes part of the test's name through the generator that ends the suite, so it must be
    // unique and hold only letters, digits and underscores.
    const char* name;
    // Owner transitions added before the start, as the controller does.
    std::function<void(StableLinkStateMachine&)> setup;
    // "on", "off", "rec": the three requests, made in the machine's thread.
    std::vector<std::string> requests;
    Texts expected;
    // Takes the machine as an argument because each test builds its own, so the state's pointer is
    // known only while the test runs.
    std::function<QAbstractState*(StableLinkStateMachine&)> activeAfter;
};

void PrintTo(const MachineCase& c, std::ostream* os)
{
    *os << c.name;
}

class StableLinkStateMachineRun : public ::testing::TestWithParam<MachineCase>
{
protected:
    LogCapture m_log;
};

TEST_P(StableLinkStateMachineRun, TracesEveryStateChange)
{
    const MachineCase& c = GetParam();
    StableLinkStateMachine machine(nullptr);
    // Cases with {} hold an empty std::function, and calling that would throw
    // std::bad_function_call.
    if (c.setup)
        c.setup(machine);
    // The spy is connected before start() so that the signal cannot be missed; offline is entered
    // while wait() runs the event loop.
    QSignalSpy started(&machine, &QStateMachine::started);
    machine.start();
    ASSERT_TRUE(started.wait(waitLimitMs));
    ASSERT_EQ(m_log.lines(), Texts{entered("offline")});
    m_log.clear();

    for (const auto& request : c.requests) {
        // Any text other than "on" or "off" counts as a reconnect request, so a new kind needs its
        // own branch ahead of the else.
        if (request == "on")
            machine.switchToOnline();
        else if (request == "off")
            machine.switchToOffline();
        else
            machine.switchToReconnecting();
    }
    // Delivers what is still queued in this thread, so that the log is complete before it is
    // compared.
    QCoreApplication::processEvents();

    EXPECT_EQ(m_log.lines(), c.expected);
    // The configuration holds the active state together with its active parents. This check is the
    // one that shows responding, which writes no trace line when connected is entered.
    EXPECT_TRUE(machine.configuration().contains(c.activeAfter(machine)));
}

// The last case needs just one owner transition: entering onlineFinal also ends online and leads
// back to offline, after which "on" works again. That makes 3 + 5 + 3 = 11 lines.
INSTANTIATE_TEST_SUITE_P(
    Requests, StableLinkStateMachineRun,
    ::testing::Values(
        MachineCase{"StartedMachineStaysOffline", {}, {}, {}, [](auto& m) { return m.offline(); }},
        MachineCase{"SwitchOnlineEntersConnecting", {}, {"on"}, goingOnline,
                    [](auto& m) { return m.connecting(); }},
        MachineCase{"SecondSwitchOnlineChangesNothing", {}, {"on", "on"}, goingOnline,
                    [](auto& m) { return m.connecting(); }},
        MachineCase{"OtherRequestsNeedOwnerTransitions", {}, {"off", "rec", "on", "off", "rec"}, goingOnline,
                    [](auto& m) { return m.connecting(); }},
        MachineCase{"ConnectedWritesNoRespondingLine",
                    [](auto& m) { m.addSwitchToReconnectingTransition(m.connecting(), m.connected()); },
                    {"on", "rec"},
                    cat({goingOnline, {exited("connecting"), entered("connected")}}),
                    [](auto& m) { return m.responding(); }},
        MachineCase{"LeavingNotRespondingLeavesConnectedAfterIt",
                    [](auto& m) {
                        // Naming the child as target enters connected first and then
                        // notResponding, in place of the initial child responding.
                        m.addSwitchToReconnectingTransition(m.connecting(), m.notResponding());
                        // Leaving goes the other way, child before parent, so "off" adds exited
                        // notResponding, exited connected and entered delayConnecting.
                        m.addSwitchToOfflineTransition(m.notResponding(), m.delayConnecting());
                    },
                    {"on", "rec", "off"},
                    cat({goingOnline,
                         {exited("connecting"), entered("connected"), entered("notResponding"),
                          exited("notResponding"), exited("connected"), entered("delayConnecting")}}),
                    [](auto& m) { return m.delayConnecting(); }},
        MachineCase{"OnlineFinalEndsSupervision",
                    [](auto& m) { m.addSwitchToOfflineTransition(m.connecting(), m.onlineFinal()); },
                    {"on", "off", "on"},
                    cat({goingOnline,
                         {exited("connecting"), entered("onlineFinal"), exited("onlineFinal"), exited("online"),
                          entered("offline")},
                         goingOnline}),
                    [](auto& m) { return m.connecting(); }}),
    [](const ::testing::TestParamInfo<MachineCase>& info) { return info.param.name; });

TEST(StableLinkStateMachine, StatesNestAsTheChartSays)
{
    StableLinkStateMachine m(nullptr);
    EXPECT_EQ(m.initialState(), m.offline());
    EXPECT_EQ(m.online()->initialState(), m.connecting());
    EXPECT_EQ(m.connected()->initialState(), m.responding());
    for (QAbstractState* state : {m.offline(), m.online()})
        EXPECT_EQ(state->parentState(), &m);
    const std::vector<QAbstractState*> inOnline{m.onlineFinal(),     m.connecting(),   m.connected(),
                                                m.disconnecting(),   m.delayConnecting(), m.reconnecting(),
                                                m.aborting(),        m.connectionFailed()};
    for (QAbstractState* state : inOnline)
        EXPECT_EQ(state->parentState(), m.online());
    EXPECT_EQ(m.responding()->parentState(), m.connected());
    EXPECT_EQ(m.notResponding()->parentState(), m.connected());
    EXPECT_FALSE(m.isRunning());

    const QMetaObject& meta = StableLinkStateMachine::staticMetaObject;
    // methodOffset() skips inherited methods, leaving those the class declares itself. The
    // assertion stops the test before the lookups below could use a wrong index.
    ASSERT_EQ(meta.methodCount() - meta.methodOffset(), 3);
    EXPECT_EQ(meta.method(meta.methodOffset() + 0).name(), "switchingToOffline");
    EXPECT_EQ(meta.method(meta.methodOffset() + 1).name(), "switchingToOnline");
    EXPECT_EQ(meta.method(meta.methodOffset() + 2).name(), "switchingToReconnecting");
}

TEST(StableLinkStateMachine, RequestFromAnotherThreadIsTakenInTheMachinesThread)
{
    LogCapture log;
    StableLinkStateMachine machine(nullptr);
    QSignalSpy started(&machine, &QStateMachine::started);
    machine.start();
    ASSERT_TRUE(started.wait(waitLimitMs));

    // wait() succeeds only for a signal that arrives during the wait. After the join the request
    // has been made, so the test passes only if connecting is entered later, by this thread's
    // event loop.
    QSignalSpy connecting(machine.connecting(), &QState::entered);
    std::thread([&] { machine.switchToOnline(); }).join();
    ASSERT_TRUE(connecting.wait(waitLimitMs));
    EXPECT_TRUE(machine.configuration().contains(machine.connecting()));
}

} // namespace
} // namespace zef::net
