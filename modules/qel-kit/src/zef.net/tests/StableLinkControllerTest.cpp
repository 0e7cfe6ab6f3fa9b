/*
 * Runs a controller against a scripted link and compares everything it does, in order, with an
 * expected list of requests, signals, states and log lines. Most situations are rows of one table:
 * a policy, a link script, actions triggered by recorded events and the resulting sequence.
 * Separate tests cover a blocked thread, construction, trace order, destruction, the controller's
 * meta-object and children, and requests from other threads. A test attaches the recorder and
 * wires the link before the first switch online, since neither hears what happened earlier.
 */
#include "FakeLink.h"
#include "LinkRecorder.h"

#include "testsupport/LogCapture.h"
#include "zef.net/PeriodicalLinkPolicy.h"
#include "zef.net/StableLinkController.h"
#include "zef.net/StableLinkSignals.h"
#include "zef.net/StableLinkStateMachine.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaMethod>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Texts = std::vector<std::string>;

namespace zef::net::test {
namespace {

using testsupport::LogCapture;

// Upper bound for a wait that is expected to succeed; such a wait ends as soon as its condition
// holds.
constexpr int waitLimitMs = 5000;
// After supervision has ended, this long without a further event shows that nothing is left running.
constexpr int quietMs = 150;

enum class Action
{
    Online,
    Offline,
    SetPolicy
};

// Runs its actions one after the other, without returning to the event loop between them, delayMs
// after the given occurrence of onEvent.
struct Trigger
{
    std::string onEvent;
    int occurrence;
    int delayMs;
    std::vector<Action> actions;
};

// Minimum time between two events, by their index in the expected sequence.
struct Gap
{
    // Positions count from 0 through the joined sequence: an attempt fills 0 to 2, and the opening
    // that follows it 3 and 4.
    std::size_t from;
    std::size_t to;
    int minMs;
};

// One row of the table. The members with defaults come last, so that a row can leave them out and
// change them afterwards by name.
struct ControllerCase
{
    const char* name;
    StableLinkPolicySettings policy;
    LinkScript link;
    std::vector<Trigger> triggers;
    Texts expected;
    std::vector<Action> start{Action::Online};
    // Must be set when a trigger contains SetPolicy, which dereferences it without a check.
    std::optional<StableLinkPolicySettings> newPolicy{};
    std::vector<Gap> gaps{};
    // Given to the controller as object name, which its log lines show in brackets. The shared
    // texts below contain "db", so a row with another name has to spell out its log lines.
    QString linkName = QStringLiteral("db");
};

// GoogleTest finds this by argument lookup and prints the name in place of the raw bytes of the
// row.
void PrintTo(const ControllerCase& c, std::ostream* os)
{
    *os << c.name;
}

StableLinkPolicySettings policy(std::optional<std::uint32_t> tries, std::chrono::milliseconds delay,
                                std::optional<std::chrono::milliseconds> connectingTimeout,
                                std::optional<std::chrono::milliseconds> respondingTimeout,
                                StableLinkNotRespondingAction action = StableLinkNotRespondingAction::Reconnect)
{
    StableLinkPolicySettings settings{};
    settings.maxConnectingTries = tries;
    settings.connectingDelay = delay;
    settings.connectingTimeout = connectingTimeout;
    settings.respondingTimeout = respondingTimeout;
    settings.notRespondingAction = action;
    return settings;
}

LinkScript script(std::vector<Attempt> attempts, std::optional<int> respondEveryMs = std::nullopt,
                  Close onDisconnect = Close::Closes)
{
    LinkScript s;
    s.attempts = std::move(attempts);
    s.respondEveryMs = respondEveryMs;
    s.onDisconnect = onDisconnect;
    return s;
}

// Joins fragments into one flat list; a braced list of strings can stand among the named
// fragments.
Texts cat(std::initializer_list<Texts> parts)
{
    Texts all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The state is published first, then observers get their signal, and only then is the link asked
// to connect.
const Texts attempt{"=Connecting", "connecting()", "connectLink"};
const Texts opened{"=Connected", "connected()"};
// Appears only after an opening: an attempt that fails or times out goes to its next step without
// it.
const Texts left{"=Disconnected", "disconnected()"};
const Texts offline{"=Offline"};
const Texts failed{"ERROR [db]: Connection failed"};
const Texts silent{"ERROR [db]: Connection not responding"};
const Texts ended{"INFO [db]: Tries to reconnect ended"};
// Gives a list so that it fits into cat(); its first element also serves as the text of a trigger.
Texts retry(int ms)
{
    return {"INFO [db]: Trying to reconnect after " + std::to_string(ms) + "ms"};
}

constexpr auto noLimit = std::nullopt;
constexpr auto delay = 20ms;
// The times are far enough apart to tell them from each other: signs of life every 30 ms leave
// room for several within the 120 ms of silence allowed, and the pause of 20 ms is shorter than
// both time-outs.
constexpr auto connectingTimeout = 80ms;
constexpr auto respondingTimeout = 120ms;
constexpr int respondEvery = 30;
constexpr auto goOffline = StableLinkNotRespondingAction::GoOffline;

std::vector<ControllerCase> controllerCases()
{
    std::vector<ControllerCase> cases;

    // The switch comes from the connected() event. The controller announces the disconnection
    // before it asks the link to close, and goes offline once the close is reported.
    cases.push_back({"OrderlyDisconnectAfterSwitchOffline", policy(noLimit, delay, connectingTimeout, respondingTimeout),
                     script({Attempt::Connects}, respondEvery), {{"connected()", 1, 0, {Action::Offline}}},
                     cat({attempt, opened, left, {"disconnectLink"}, offline})});

    // The limit counts repetitions, so the first attempt is made even with a limit of 0.
    cases.push_back({"NoTriesGiveUpAtFirstFailure", policy(0u, delay, connectingTimeout, respondingTimeout),
                     script({Attempt::Fails}), {}, cat({attempt, failed, ended, offline})});

    // A limit of 2 gives three attempts: the first, and one after each of the two pauses.
    cases.push_back({"TwoTriesThenGiveUp", policy(2u, delay, connectingTimeout, respondingTimeout),
                     script({Attempt::Fails}), {},
                     cat({attempt, failed, retry(20), attempt, failed, retry(20), attempt, failed, ended, offline})});

    // A pause of 0 ms is still announced and still uses up a try.
    cases.push_back({"NoDelayRetriesAtOnce", policy(1u, 0ms, connectingTimeout, respondingTimeout),
                     script({Attempt::Fails}), {}, cat({attempt, failed, retry(0), attempt, failed, ended, offline})});

    // The link never answers, so the connecting time-out ends each attempt. The controller then
    // drops the link with abortLink and writes no "Connection failed" line, which belongs to a
    // reported failure.
    cases.push_back({"ConnectingTimeoutDropsAndRetries", policy(1u, delay, connectingTimeout, respondingTimeout),
                     script({Attempt::Silent}), {},
                     cat({attempt, {"abortLink"}, retry(20), attempt, {"abortLink"}, ended, offline})});

    {
        // The first failure uses the only try. The second attempt opens the link, which restores
        // the count, so the loss 30 ms later is followed by another pause instead of the end. The
        // third attempt fails with the try used up again.
        ControllerCase c{"SuccessfulConnectionRestartsTheCount", policy(1u, delay, connectingTimeout, noLimit),
                         script({Attempt::Fails, Attempt::ConnectsThenLost, Attempt::Fails}), {},
                         cat({attempt, failed, retry(20), attempt, opened, left, failed, retry(20), attempt, failed,
                              ended, offline})};
        c.link.lostAfterMs = 30;
        cases.push_back(c);
    }

    // The link opens but gives no sign of life. With the action Reconnect it is aborted, not asked
    // to close, and the next attempt follows a pause.
    cases.push_back({"SilenceDropsAndReconnects", policy(1u, delay, connectingTimeout, respondingTimeout),
                     script({Attempt::Connects, Attempt::Fails}), {},
                     cat({attempt, opened, silent, left, {"abortLink"}, retry(20), attempt, failed, ended, offline})});

    // The same silence with the action GoOffline: the link is asked to close and no retry follows,
    // although the number of tries is unlimited.
    cases.push_back({"SilenceDisconnectsInOrder", policy(noLimit, delay, connectingTimeout, respondingTimeout, goOffline),
                     script({Attempt::Connects}), {}, cat({attempt, opened, silent, left, {"disconnectLink"}, offline})});

    {
        ControllerCase c{"SignsOfLifeKeepTheLinkConnected",
                         policy(noLimit, delay, connectingTimeout, respondingTimeout, goOffline),
                         script({Attempt::Connects}, respondEvery), {},
                         cat({attempt, opened, silent, left, {"disconnectLink"}, offline})};
        // Twelve signs at 30 ms take 360 ms, and 95 percent of that is 342. With 100 ms for the
        // time-out of 120, at least 442 ms must pass between connected() at index 4 and the
        // silence line at index 5.
        c.link.responses = 12;
        // Twelve signs of life, then one responding time-out (coarse timers may fire a little early).
        c.gaps = {{4, 5, 12 * respondEvery * 95 / 100 + 100}};
        cases.push_back(c);
    }

    // The request to close gets no answer, so an abort follows it before the controller goes
    // offline.
    cases.push_back({"SilentLinkThatNeverClosesIsAborted",
                     policy(noLimit, delay, connectingTimeout, respondingTimeout, goOffline),
                     script({Attempt::Connects}, std::nullopt, Close::NeverCloses), {},
                     cat({attempt, opened, silent, left, {"disconnectLink", "abortLink"}, offline})});

    {
        // The connecting time-out also limits the wait for a close, whether silence or a switch
        // offline led to it.
        ControllerCase c{"UnconfirmedCloseIsAbortedAfterConnectingTimeout",
                         policy(noLimit, delay, connectingTimeout, respondingTimeout),
                         script({Attempt::Connects}, respondEvery, Close::NeverCloses),
                         {{"connected()", 1, 0, {Action::Offline}}},
                         cat({attempt, opened, left, {"disconnectLink", "abortLink"}, offline})};
        // Index 7 is disconnectLink and 8 is abortLink. The time-out is 80 ms, and 75 leaves room
        // for a timer that fires early.
        c.gaps = {{7, 8, 75}};
        cases.push_back(c);
    }

    // After 250 ms, well past the 80 ms used elsewhere, the attempt must still be pending. The
    // switch offline then aborts it, as there is no open link to close.
    cases.push_back({"WithoutConnectingTimeoutWaitsUntilSwitchedOffline", policy(noLimit, delay, noLimit, respondingTimeout),
                     script({Attempt::Silent}), {{"connectLink", 1, 250, {Action::Offline}}},
                     cat({attempt, {"abortLink"}, offline})});

    // The pause of 100 ms is shorter than the quiet period after the end, so an attempt started by
    // a pause still running would show up in the record.
    cases.push_back({"SwitchOfflineDuringPauseCancelsIt", policy(noLimit, 100ms, connectingTimeout, respondingTimeout),
                     script({Attempt::Fails}), {{retry(100)[0], 1, 0, {Action::Offline}}},
                     cat({attempt, failed, retry(100), offline})});

    {
        // Both switches come in one go, and the link closes 100 ms later. The switch online is not
        // kept for later: the controller ends offline. The connecting time-out is unset because 80
        // ms would abort the link before its late close.
        ControllerCase c{"SwitchOnlineWhileClosingIsDropped", policy(noLimit, delay, noLimit, respondingTimeout),
                         script({Attempt::Connects}, respondEvery, Close::ClosesLate),
                         {{"connected()", 1, 0, {Action::Offline, Action::Online}}},
                         cat({attempt, opened, left, {"disconnectLink"}, offline})};
        c.link.closeLateMs = 100;
        cases.push_back(c);
    }

    {
        // Two switches online in a row give one attempt, not two.
        ControllerCase c{"SecondSwitchOnlineHasNoEffect", policy(noLimit, delay, connectingTimeout, respondingTimeout),
                         script({Attempt::Connects}, respondEvery), {{"connected()", 1, 0, {Action::Offline}}},
                         cat({attempt, opened, left, {"disconnectLink"}, offline})};
        c.start = {Action::Online, Action::Online};
        cases.push_back(c);
    }

    {
        // The late report arrives during the pause after the time-out.
        ControllerCase c{"LateConnectedReportIsDropped", policy(1u, 150ms, 60ms, respondingTimeout),
                         script({Attempt::ConnectsLate, Attempt::Fails}), {},
                         cat({attempt, {"abortLink"}, retry(150), attempt, failed, ended, offline})};
        // The attempt times out at 60 ms and the pause lasts until 210 ms, so a report at 120 ms
        // falls inside it. The sequence then goes on to the second attempt as if nothing had come.
        c.link.lateMs = 120;
        cases.push_back(c);
    }

    {
        // The link reports a close directly after opening. The controller has to stay connected
        // until the switch offline 100 ms later, and then still sends disconnectLink.
        ControllerCase c{"UnrequestedCloseReportIsDropped", policy(noLimit, delay, connectingTimeout, respondingTimeout),
                         script({Attempt::Connects}, respondEvery), {{"connected()", 1, 100, {Action::Offline}}},
                         cat({attempt, opened, left, {"disconnectLink"}, offline})};
        c.link.strayCloseWhileOpen = true;
        cases.push_back(c);
    }

    {
        // The new policy allows no tries, yet it arrives when the old one has already granted the
        // pause. That pause runs to its end and its attempt is made; only the failure after it is
        // judged by the new policy.
        ControllerCase c{"NewPolicyAnswersAfterTheRunningPause", policy(noLimit, 100ms, connectingTimeout, respondingTimeout),
                         script({Attempt::Fails}), {{retry(100)[0], 1, 0, {Action::SetPolicy}}},
                         cat({attempt, failed, retry(100), attempt, failed, ended, offline})};
        c.newPolicy = policy(0u, delay, connectingTimeout, respondingTimeout);
        // From the retry line at index 4 to connectLink at index 7, the old pause of 100 ms must
        // have passed, less an allowance for early timers. The new delay of 20 ms would fall
        // short.
        c.gaps = {{4, 7, 90}};
        cases.push_back(c);
    }

    {
        ControllerCase c{"EmptyNameKeepsTheBrackets", policy(0u, delay, connectingTimeout, respondingTimeout),
                         script({Attempt::Fails}), {},
                         cat({attempt, {"ERROR []: Connection failed", "INFO []: Tries to reconnect ended"}, offline})};
        c.linkName = QString();
        cases.push_back(c);
    }

    return cases;
}

class StableLinkControllerRun : public ::testing::TestWithParam<ControllerCase>
{
protected:
    LogCapture m_log;
};

TEST_P(StableLinkControllerRun, MakesRequestsPassesStatesAndLogs)
{
    const ControllerCase& c = GetParam();
    StableLinkController controller(std::make_unique<PeriodicalLinkPolicy>(c.policy), nullptr);
    controller.setObjectName(c.linkName);
    LinkRecorder recorder(controller);
    FakeLink link(c.link);
    link.wire(controller);

    // Captured by reference in the triggers below, so it has to stay alive while the recorder's
    // event loops run.
    auto run = [&](const std::vector<Action>& actions) {
        for (const Action action : actions) {
            switch (action) {
            case Action::Online:
                controller.switchToOnline();
                break;
            case Action::Offline:
                controller.switchToOffline();
                break;
            case Action::SetPolicy:
                controller.setPolicy(std::make_unique<PeriodicalLinkPolicy>(*c.newPolicy));
                break;
            }
        }
    };
    // Registered before the start actions, because a trigger does not answer to records made
    // before it was added.
    for (const auto& trigger : c.triggers)
        recorder.on(trigger.onEvent, trigger.occurrence, trigger.delayMs, [&run, &trigger] { run(trigger.actions); });
    run(c.start);

    // The controller entered offline during construction, before the recorder was attached, so the
    // first "=Offline" marks the end of the supervision.
    ASSERT_TRUE(recorder.waitUntil([&] { return recorder.count("=Offline") > 0; }, waitLimitMs))
        << ::testing::PrintToString(recorder.texts());
    recorder.runFor(quietMs);

    EXPECT_EQ(recorder.texts(), c.expected);
    EXPECT_EQ(controller.linkState(), StableLinkState::Offline);
    // Every way out of a timed state stops the shared timer.
    EXPECT_FALSE(controller.findChild<QTimer*>()->isActive());
    const auto& events = recorder.events();
    for (const Gap& gap : c.gaps) {
        // Stops before the list is indexed beyond its end if the sequence came out too short; from
        // is the smaller index in each gap.
        ASSERT_LT(gap.to, events.size());
        EXPECT_GE(events[gap.to].atMs - events[gap.from].atMs, gap.minMs)
            << events[gap.from].text << " -> " << events[gap.to].text;
    }
}

INSTANTIATE_TEST_SUITE_P(Links, StableLinkControllerRun, ::testing::ValuesIn(controllerCases()),
                         [](const ::testing::TestParamInfo<ControllerCase>& info) { return info.param.name; });

// Keeps the calling thread busy for a while, as a long run of queued work or a slow statement does: no event of it
// runs meanwhile, and its timers fire together afterwards.
void keepThreadBusy(std::chrono::milliseconds busy)
{
    const auto until = std::chrono::steady_clock::now() + busy;
    while (std::chrono::steady_clock::now() < until) {
    }
}

struct BusyThreadCase
{
    const char* name;
    // Signs of life the link gives before the thread is busy; unset: it goes on giving them.
    std::optional<int> responses;
    // The expected outcome: whether the silence is logged and the controller goes offline.
    bool declaredSilent;
};

void PrintTo(const BusyThreadCase& c, std::ostream* os)
{
    *os << c.name;
}

class StableLinkControllerBusyThread : public ::testing::TestWithParam<BusyThreadCase>
{
};

// A thread busy past the responding time-out holds back the link's signs of life that came in time: they are heard
// before the time-out is decided, and only a link that really fell silent is declared not responding.
TEST_P(StableLinkControllerBusyThread, DecidesSilenceAfterTheSignsOfLifeQueuedMeanwhile)
{
    const BusyThreadCase& c = GetParam();
    LogCapture log;
    StableLinkController controller(
        std::make_unique<PeriodicalLinkPolicy>(policy(noLimit, delay, connectingTimeout, respondingTimeout, goOffline)),
        nullptr);
    controller.setObjectName(QStringLiteral("db"));
    LinkRecorder recorder(controller);
    // The link closes at once when asked, so a silent one needs a single request and no abort
    // after it.
    LinkScript linkScript = script({Attempt::Connects}, respondEvery);
    linkScript.responses = c.responses;
    FakeLink link(linkScript);
    link.wire(controller);
    controller.switchToOnline();
    ASSERT_TRUE(recorder.waitUntil([&] { return recorder.count("connected()") > 0; }, waitLimitMs));
    // Two signs of life end at about 60 ms and the wait lasts 2 * 30 + 30 = 90 ms, while the
    // time-out is due only at about 180 ms. The silence therefore has to be decided after the busy
    // time.
    if (c.responses) {
        // Past its last sign of life, short of the time-out.
        recorder.runFor(*c.responses * respondEvery + respondEvery);
    }

    // For 360 ms neither the link's timer nor the responding time-out can fire, and both are
    // overdue when the thread is free again. The 240 ms that follow give a wrong decision time to
    // show.
    keepThreadBusy(3 * respondingTimeout);
    recorder.runFor(2 * static_cast<int>(respondingTimeout.count()));

    EXPECT_EQ(recorder.count(silent[0]), c.declaredSilent ? 1 : 0) << ::testing::PrintToString(recorder.texts());
    EXPECT_EQ(link.disconnectRequests() + link.abortRequests(), c.declaredSilent ? 1 : 0);
    EXPECT_EQ(controller.linkState(), c.declaredSilent ? StableLinkState::Offline : StableLinkState::Connected);
    // Brings the responding link to an end. In the silent case the controller is offline already,
    // and the wait succeeds from the earlier record.
    controller.switchToOffline();
    ASSERT_TRUE(recorder.waitUntil([&] { return recorder.count("=Offline") > 0; }, waitLimitMs));
}

INSTANTIATE_TEST_SUITE_P(Links, StableLinkControllerBusyThread,
                         ::testing::Values(BusyThreadCase{"RespondingLinkStaysConnected", std::nullopt, false},
                                           BusyThreadCase{"SilentLinkIsStillDeclaredSo", 2, true}),
                         [](const ::testing::TestParamInfo<BusyThreadCase>& info) { return info.param.name; });

TEST(StableLinkController, ConstructorReturnsOfflineWithoutRunningOtherPendingEvents)
{
    LogCapture log;
    QObject other;
    bool otherRan = false;
    // Stays in the queue of this thread. If the constructor ran the event loop to get its machine
    // going, this call would run too, and the flag would show it.
    QMetaObject::invokeMethod(&other, [&] { otherRan = true; }, Qt::QueuedConnection);

    StableLinkPolicySettings settings{};
    StableLinkController controller(std::make_unique<PeriodicalLinkPolicy>(settings), nullptr);

    EXPECT_FALSE(otherRan);
    auto* machine = controller.findChild<StableLinkStateMachine*>();
    ASSERT_NE(machine, nullptr);
    EXPECT_TRUE(machine->isRunning());
    EXPECT_EQ(machine->configuration(), QSet<QAbstractState*>{machine->offline()});
    EXPECT_EQ(controller.linkState(), StableLinkState::Offline);
    // The machine enters offline exactly once, and inside the constructor.
    EXPECT_EQ(log.lines(), Texts{"TRACE StableLinkStateMachine entered offline"});

    // No request reaches a link wired after construction, and the other work still runs later.
    FakeLink link(LinkScript{});
    link.wire(controller);
    // Now the waiting call may run, while the controller, still offline, asks nothing of the link.
    QCoreApplication::processEvents();
    EXPECT_TRUE(otherRan);
    EXPECT_EQ(link.requests(), 0);
}

TEST(StableLinkController, TraceLinesPrecedeTheHandlersOfEachState)
{
    LogCapture log;
    // With no tries allowed, one failed attempt leads from offline through connectionFailed and
    // delayConnecting back to offline, without any waiting.
    StableLinkController controller(std::make_unique<PeriodicalLinkPolicy>(policy(0u, delay, noLimit, noLimit)),
                                    nullptr);
    controller.setObjectName(QStringLiteral("db"));
    LinkRecorder recorder(controller, true);
    FakeLink link(script({Attempt::Fails}));
    link.wire(controller);

    controller.switchToOnline();
    ASSERT_TRUE(recorder.waitUntil([&] { return recorder.count("=Offline") > 0; }, waitLimitMs));

    // The enclosing online is entered before connecting and exited after onlineFinal. The refusal
    // is logged inside delayConnecting, so that state is entered even when no pause follows.
    const Texts expected{
        "TRACE StableLinkStateMachine exited  offline",
        "TRACE StableLinkStateMachine entered online",
        "TRACE StableLinkStateMachine entered connecting",
        "=Connecting",
        "connecting()",
        "connectLink",
        "TRACE StableLinkStateMachine exited  connecting",
        "TRACE StableLinkStateMachine entered connectionFailed",
        "ERROR [db]: Connection failed",
        "TRACE StableLinkStateMachine exited  connectionFailed",
        "TRACE StableLinkStateMachine entered delayConnecting",
        "INFO [db]: Tries to reconnect ended",
        "TRACE StableLinkStateMachine exited  delayConnecting",
        "TRACE StableLinkStateMachine entered onlineFinal",
        "TRACE StableLinkStateMachine exited  onlineFinal",
        "TRACE StableLinkStateMachine exited  online",
        "TRACE StableLinkStateMachine entered offline",
        "=Offline",
    };
    EXPECT_EQ(recorder.texts(), expected);
}

TEST(StableLinkController, DestructionSendsTheLinkNoRequest)
{
    LogCapture log;
    // Declared outside the block, so it outlives the controller and can count requests made during
    // its destruction.
    FakeLink link(script({Attempt::Connects}, respondEvery));
    {
        StableLinkController controller(
            std::make_unique<PeriodicalLinkPolicy>(policy(noLimit, delay, connectingTimeout, respondingTimeout)), nullptr);
        LinkRecorder recorder(controller);
        link.wire(controller);
        controller.switchToOnline();
        ASSERT_TRUE(recorder.waitUntil([&] { return recorder.count("connected()") > 0; }, waitLimitMs));
    }
    EXPECT_EQ(link.connectRequests(), 1);
    // The recorder is gone together with the controller, so a plain loop gives anything still
    // queued the time to arrive.
    QEventLoop loop;
    QTimer::singleShot(quietMs, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(link.disconnectRequests(), 0);
    EXPECT_EQ(link.abortRequests(), 0);
}

TEST(StableLinkController, RegistersTheStateTypeNameAndOrdersItsSignalsAndChildren)
{
    StableLinkController controller(std::make_unique<PeriodicalLinkPolicy>(StableLinkPolicySettings{}), nullptr);
    // The type has to be known under its bare name, without the namespace; an unknown name would
    // give a different id.
    EXPECT_EQ(QMetaType::type("StableLinkState"), qMetaTypeId<StableLinkState>());

    const QMetaObject& meta = StableLinkController::staticMetaObject;
    std::vector<std::string> names;
    // methodOffset() skips what is inherited from the base classes, so the list holds the
    // controller's own methods in the order of their meta-object indexes. Adding, renaming or
    // moving one changes the expected list.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        names.push_back(meta.method(i).name().toStdString());
    EXPECT_EQ(names, (std::vector<std::string>{"linkConnected", "linkDisconnected", "linkResponded",
                                               "linkInterrupted", "connectLink", "disconnectLink", "abortLink",
                                               "connecting", "connected", "disconnected"}));

    // Children are listed in the order they were attached. Other tests find the machine and the
    // timer by type alone, which needs exactly one of each here.
    const QObjectList& children = controller.children();
    ASSERT_EQ(children.size(), 3);
    EXPECT_EQ(children.at(0), controller.linkSignals());
    EXPECT_NE(qobject_cast<StableLinkStateMachine*>(children.at(1)), nullptr);
    EXPECT_NE(qobject_cast<QTimer*>(children.at(2)), nullptr);
    EXPECT_TRUE(qobject_cast<QTimer*>(children.at(2))->isSingleShot());
}

// Requests made one after the other from another thread are taken in that order, even before the
// machine has ever been online: a switch offline right after a switch online ends the attempt.
TEST(StableLinkController, RequestsFromAnotherThreadKeepTheirOrder)
{
    LogCapture log;
    // Without a connecting time-out, and with a link that never answers, nothing but the switch
    // offline can end the attempt.
    StableLinkController controller(
        std::make_unique<PeriodicalLinkPolicy>(policy(noLimit, delay, noLimit, noLimit)), nullptr);
    controller.setObjectName(QStringLiteral("db"));
    LinkRecorder recorder(controller);
    FakeLink link(script({Attempt::Silent}));
    link.wire(controller);

    // The thread has finished before this one runs its event loop, so both requests are already
    // queued when the first is handled.
    std::thread([&] {
        controller.switchToOnline();
        controller.switchToOffline();
    }).join();

    ASSERT_TRUE(recorder.waitUntil([&] { return recorder.count("=Offline") > 0; }, waitLimitMs))
        << ::testing::PrintToString(recorder.texts());
    // The attempt is made in full and then aborted: the second request neither overtakes the first
    // nor gets lost.
    EXPECT_EQ(recorder.texts(), cat({attempt, {"abortLink"}, offline}));
}

// The database layer keeps its connections on a thread of their own and switches them from the main thread.
TEST(StableLinkController, WorksOnItsOwnThreadWithRequestsFromAnother)
{
    LogCapture log;
    QThread thread;
    thread.start();
    // Gives invokeMethod() an object that lives in the other thread, so the calls below run there.
    QObject home;
    home.moveToThread(&thread);

    StableLinkController* controller = nullptr;
    FakeLink* link = nullptr;
    bool offlineAtOnce = false;
    // Controller and link are created inside the call, so they belong to that thread. The call
    // blocks until it is done, so the pointers are set and the captured locals are still there.
    QMetaObject::invokeMethod(
        &home,
        [&] {
            controller = new StableLinkController(
                std::make_unique<PeriodicalLinkPolicy>(policy(noLimit, delay, connectingTimeout, respondingTimeout)),
                nullptr);
            // Also offline at once when built inside an event handler of its thread.
            offlineAtOnce = controller->linkState() == StableLinkState::Offline &&
                            controller->findChild<StableLinkStateMachine*>()->configuration().contains(
                                controller->findChild<StableLinkStateMachine*>()->offline());
            link = new FakeLink(script({Attempt::Connects}, respondEvery));
            link->wire(*controller);
        },
        Qt::BlockingQueuedConnection);
    EXPECT_TRUE(offlineAtOnce);

    std::vector<StableLinkState> seen;
    // Lives in this thread and is connected with a queue, so seen is written and read here only
    // and needs no lock.
    QObject observer;
    QObject::connect(controller->linkSignals(), &StableLinkSignals::linkStateChanged, &observer,
                     [&](const StableLinkState& state) { seen.push_back(state); }, Qt::QueuedConnection);

    // The observer was connected earlier than the loop, so seen already holds a new state when the
    // loop checks it. A state that arrived before the call ends the wait without running the loop.
    auto waitForState = [&](StableLinkState state) {
        QEventLoop loop;
        QTimer timeout;
        QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        QObject::connect(controller->linkSignals(), &StableLinkSignals::linkStateChanged, &loop,
                         [&] { if (!seen.empty() && seen.back() == state) loop.quit(); }, Qt::QueuedConnection);
        timeout.start(waitLimitMs);
        while (timeout.isActive() && (seen.empty() || seen.back() != state))
            loop.exec();
        return !seen.empty() && seen.back() == state;
    };

    // This request comes from a third thread and the later switch offline from the test's own; the
    // controller lives in neither.
    std::thread([&] { controller->switchToOnline(); }).join();
    ASSERT_TRUE(waitForState(StableLinkState::Connected));
    EXPECT_EQ(controller->linkState(), StableLinkState::Connected);
    controller->switchToOffline();
    ASSERT_TRUE(waitForState(StableLinkState::Offline));

    // The initial offline state is missing because the observer was connected after construction.
    EXPECT_EQ(seen, (std::vector<StableLinkState>{StableLinkState::Connecting, StableLinkState::Connected,
                                                  StableLinkState::Disconnected, StableLinkState::Offline}));

    // Objects with timers must be deleted in the thread they live in. The blocking call finishes
    // this before the thread is told to quit.
    QMetaObject::invokeMethod(
        &home,
        [&] {
            delete link;
            delete controller;
        },
        Qt::BlockingQueuedConnection);
    thread.quit();
    // A QThread must not be destroyed while it is still running.
    thread.wait();
}

} // namespace
} // namespace zef::net::test
