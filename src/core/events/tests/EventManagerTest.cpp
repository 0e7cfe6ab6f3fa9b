/*
 * Checks the manager together with the in-memory storage: what a post stores, what newEvent
 * announces, and that both describe the same event. A signal spy records the announcements while
 * fetch supplies the stored copies, and the tests match the two by id or time. The last test
 * drives the storage's iterators directly, without a manager.
 */
#include "core/events/EventManager.h"
#include "core/events/MemoryEventStorage.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using vigrel::Event;
using vigrel::EventManager;
using vigrel::MemoryEventStorage;

namespace {

std::unique_ptr<EventManager> makeManager()
{
    // No QObject parent, so the unique_ptr is the sole owner.
    return std::make_unique<EventManager>(std::make_unique<MemoryEventStorage>(), nullptr);
}

} // namespace

TEST(EventManager, FetchOnEmptyStorageGivesNothing)
{
    auto manager = makeManager();
    EXPECT_TRUE(manager->fetch().empty());
}

TEST(EventManager, TwoPostsOfOnePayloadGiveTwoEventsAnnouncedOnceEach)
{
    auto manager = makeManager();
    QSignalSpy spy(manager.get(), &vigrel::EventProvider::newEvent);
    ASSERT_TRUE(spy.isValid());

    const Event::Payload payload{QStringLiteral("intrusion"), QUrl(QStringLiteral("http://127.0.0.1/track/7"))};
    // The same payload goes in twice and must not be merged, as each post creates its own id.
    manager->post(payload, Event::TARGET, Event::HIGH);
    manager->post(payload, Event::RADAR, Event::LOWEST);

    ASSERT_EQ(spy.count(), 2);
    // The first index picks the emission, the second its single argument.
    const auto first = spy.at(0).at(0).value<Event>();
    const auto second = spy.at(1).at(0).value<Event>();
    EXPECT_NE(first.id, second.id);
    EXPECT_FALSE(first.id.isNull());

    const auto events = manager->fetch();
    ASSERT_EQ(events.size(), 2u);
    // Posting order lines the stored events up with the announcements.
    EXPECT_EQ(events[0].id, first.id);
    EXPECT_EQ(events[1].id, second.id);
    EXPECT_EQ(events[0].payload.text, payload.text);
    EXPECT_EQ(events[0].payload.link, payload.link);
    EXPECT_EQ(events[0].facility, Event::TARGET);
    EXPECT_EQ(events[0].priority, Event::HIGH);
    EXPECT_EQ(events[1].facility, Event::RADAR);
    EXPECT_EQ(events[1].priority, Event::LOWEST);
    EXPECT_EQ(events[0].reserved, 0);
}

TEST(EventManager, EventTimeIsTheMomentOfPosting)
{
    auto manager = makeManager();
    QSignalSpy spy(manager.get(), &vigrel::EventProvider::newEvent);
    // The two clock readings bracket the post; the bounds are inclusive because the clock may not
    // tick in between.
    const auto before = QDateTime::currentDateTime();
    manager->post({QStringLiteral("a"), {}}, Event::RADAR, Event::MEDIUM);
    const auto after = QDateTime::currentDateTime();

    const auto events = manager->fetch();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(events[0].time, spy.at(0).at(0).value<Event>().time);
    EXPECT_GE(events[0].time, before);
    EXPECT_LE(events[0].time, after);
    EXPECT_EQ(events[0].time.timeSpec(), Qt::LocalTime);
}

TEST(EventManager, QueuedListenerReceivesTheEvent)
{
    auto manager = makeManager();
    QObject receiver;
    QString received;
    // The queued connection copies the event and holds the lambda back until events are processed.
    QObject::connect(manager.get(), &vigrel::EventProvider::newEvent, &receiver,
                     [&](const Event& e) { received = e.payload.text; }, Qt::QueuedConnection);
    QSignalSpy spy(manager.get(), &vigrel::EventProvider::newEvent);
    manager->post({QStringLiteral("queued"), {}}, Event::RADAR, Event::LOW);
    // Still empty: post has returned, but the queued call has not run.
    EXPECT_TRUE(received.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(received, QStringLiteral("queued"));
}

TEST(InputIterator, CopiesAdvanceIndependently)
{
    MemoryEventStorage storage;
    Event a;
    a.payload.text = QStringLiteral("a");
    Event b;
    b.payload.text = QStringLiteral("b");
    storage.add(a);
    storage.add(b);

    auto it = storage.begin();
    // From here copy moves to b while it stays on a; then it catches up and they compare equal,
    // and one more step takes copy to the end.
    auto copy = it;
    ++copy;
    EXPECT_EQ(it->payload.text, QStringLiteral("a"));
    EXPECT_EQ(copy->payload.text, QStringLiteral("b"));
    EXPECT_NE(it, copy);
    ++it;
    EXPECT_EQ(it, copy);
    ++copy;
    EXPECT_EQ(copy, storage.end());
}
