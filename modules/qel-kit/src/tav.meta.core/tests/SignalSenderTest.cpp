/*
 * Tests how GroupSignalSender hands one emission to its connected slots, and how
 * ObjectManagerSignals announces a list of objects as a Qt signal. The sender tests connect slots
 * by identifier, distribute arguments, and check the recorded calls and the captured log lines.
 * They don't assume which slot comes first; where several run, the order seen in calls is the
 * basis for the expected log.
 */
#include "tav.meta.core/GroupSignalSender.h"
#include "tav.meta.core/ObjectManagerSignals.h"

#include "testsupport/LogCapture.h"

#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace signal_sender_test {

using namespace tav::meta::core;
using testsupport::LogCapture;

// A type of its own, so that EXPECT_THROW shows the slot's exception leaves distribute as the type
// that was thrown.
struct SlotFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

std::string distributeLine(const std::string& slotId)
{
    return "DEBUG Signal 'alarm' distribute slot '" + slotId + "'";
}

class GroupSignalSenderTest : public ::testing::Test
{
protected:
    // A slot that records its identifier and the arguments it got.
    std::function<void(std::vector<Argument>)> recorder(const std::string& slotId)
    {
        // slotId is captured by value, as the recorder's parameter is gone by the time the slot
        // runs.
        return [this, slotId](std::vector<Argument> arguments) {
            calls.push_back(slotId);
            received.push_back(std::move(arguments));
        };
    }

    LogCapture log;
    GroupSignalSender sender{Signal{{"alarm", {{"zone"}, {"level"}}}}};
    std::vector<std::string> calls;
    std::vector<std::vector<Argument>> received;
};

TEST_F(GroupSignalSenderTest, KeepsItsSignal)
{
    EXPECT_EQ(sender.signal(), (Signal{{"alarm", {{"zone"}, {"level"}}}}));
}

TEST_F(GroupSignalSenderTest, GivesEverySlotTheEmissionOnceAndLogsEach)
{
    sender.connect("a", recorder("a"));
    sender.connect("b", recorder("b"));
    const std::vector<Argument> emission{{"zone", "3"}, {"level", std::nullopt}};
    sender.distribute(emission);

    ASSERT_EQ(calls.size(), 2u);
    // Both slots ran, in either order; the log must name them in the order they were called.
    EXPECT_NE(calls[0], calls[1]);
    EXPECT_EQ(received, (std::vector<std::vector<Argument>>{emission, emission}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{distributeLine(calls[0]), distributeLine(calls[1])}));
}

TEST_F(GroupSignalSenderTest, FirstSlotOfAnIdentifierStays)
{
    sender.connect("a", recorder("first"));
    // A second connect under a used identifier is ignored: it neither throws nor replaces the
    // first slot.
    sender.connect("a", recorder("second"));
    sender.distribute({});
    EXPECT_EQ(calls, (std::vector<std::string>{"first"}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{distributeLine("a")}));
}

TEST_F(GroupSignalSenderTest, ReconnectedIdentifierCallsTheNewSlot)
{
    sender.connect("a", recorder("old"));
    sender.disconnect("a");
    sender.connect("a", recorder("new"));
    // An unknown identifier is accepted and leaves "a" connected.
    sender.disconnect("unknown");
    sender.distribute({});
    EXPECT_EQ(calls, (std::vector<std::string>{"new"}));
}

TEST_F(GroupSignalSenderTest, DisconnectedSlotIsNotCalled)
{
    sender.connect("a", recorder("a"));
    sender.disconnect("a");
    sender.distribute({{"zone", "1"}});
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(GroupSignalSenderTest, ThrowingSlotEndsTheEmission)
{
    bool armed = true;
    for (const std::string slotId : {"a", "b", "c"}) {
        sender.connect(slotId, [this, slotId, &armed](std::vector<Argument>) {
            calls.push_back(slotId);
            // Whichever slot runs second throws. It records itself first, so calls ends with two
            // entries and the third slot isn't reached.
            if (armed && calls.size() == 2) {
                throw SlotFailure("slot " + slotId);
            }
        });
    }
    EXPECT_THROW(sender.distribute({}), SlotFailure);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{distributeLine(calls[0]), distributeLine(calls[1])}));

    const std::vector<std::string> first = calls;
    calls.clear();
    armed = false;
    // The failed emission disconnected nothing: all three slots run, the first two in the same
    // order as before.
    sender.distribute({});
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], first[0]);
    EXPECT_EQ(calls[1], first[1]);
}

TEST_F(GroupSignalSenderTest, SlotsGetCopiesOfTheArguments)
{
    std::vector<std::vector<Argument>> seen;
    const auto changer = [&seen](std::vector<Argument> arguments) {
        // Recorded before the changes, so if the slots shared one vector, the second would show
        // "changed" and the extra argument.
        seen.push_back(arguments);
        arguments[0].value = "changed";
        arguments.push_back({"extra", std::nullopt});
    };
    sender.connect("a", changer);
    sender.connect("b", changer);
    const std::vector<Argument> emission{{"zone", "3"}};
    sender.distribute(emission);
    EXPECT_EQ(seen, (std::vector<std::vector<Argument>>{emission, emission}));
}

TEST_F(GroupSignalSenderTest, EmptyEmissionReachesEverySlot)
{
    sender.connect("a", recorder("a"));
    sender.connect("b", recorder("b"));
    sender.connect("c", recorder("c"));
    sender.distribute({});
    EXPECT_EQ(calls.size(), 3u);
    // Three empty argument lists, one for each slot.
    EXPECT_EQ(received, (std::vector<std::vector<Argument>>(3)));
}

TEST_F(GroupSignalSenderTest, WithoutSlotsNothingIsLogged)
{
    sender.distribute({{"zone", "1"}});
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(GroupSignalSenderTest, EmptyFunctionThrowsBadFunctionCall)
{
    sender.connect("a", {});
    EXPECT_THROW(sender.distribute({}), std::bad_function_call);
    // The line is logged before the slot is called, so it's there even though the call throws.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{distributeLine("a")}));
}

TEST(ObjectManagerSignals, AnnouncesTheListOfObjects)
{
    ObjectManagerSignals managerSignals;
    EXPECT_EQ(managerSignals.parent(), nullptr);
    // The type must be known to Qt's meta type system for a spy or a queued connection to copy it.
    EXPECT_NE(QMetaType::type("tav::meta::core::ObjectsData"), static_cast<int>(QMetaType::UnknownType));

    QSignalSpy spy(&managerSignals, &ObjectManagerSignals::objectsUpdated);
    ASSERT_TRUE(spy.isValid());
    const ObjectsData objects{{ObjectData{"a", "A", TypeSchema{"T", {}, {}, {}}, {{"p", "1"}}}}};
    emit managerSignals.objectsUpdated(objects);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<ObjectsData>(), objects);
}

TEST(ObjectManagerSignals, ListCanBeQueuedToAnotherThread)
{
    ObjectManagerSignals managerSignals;
    QThread thread;
    QObject receiver;
    // The receiver now belongs to the new thread, so the queued slot runs in that thread's event
    // loop.
    receiver.moveToThread(&thread);
    std::vector<ObjectsData> got;
    QObject::connect(&managerSignals, &ObjectManagerSignals::objectsUpdated, &receiver,
                     [&got, &thread](const ObjectsData& objects) {
                         got.push_back(objects);
                         // Ends the event loop after the first delivery, which lets wait return.
                         thread.quit();
                     },
                     Qt::QueuedConnection);
    thread.start();
    const ObjectsData objects{{ObjectData{"b", "B", TypeSchema{"T", {}, {}, {}}, {}}}};
    emit managerSignals.objectsUpdated(objects);
    // wait gives false after 5000 ms if the list hasn't arrived. Once it gives true the thread has
    // ended, so got can be read without a lock.
    ASSERT_TRUE(thread.wait(5000));
    EXPECT_EQ(got, (std::vector<ObjectsData>{objects}));
}

} // namespace signal_sender_test
