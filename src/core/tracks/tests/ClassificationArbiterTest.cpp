/*
 * Tests how a history of class reports is reduced to one class, and the look-ups on such
 * histories. Each report credits its class with the time until the next counted report, and the
 * last report adds no time of its own. The last class overtakes the longest one at its report time
 * plus the difference of their totals. The table cases check the arbiter's own answers and then
 * the decision of getObjectClassWithMaxDuration at chosen moments, where a tree reported last by
 * radar comes first. The remaining tests cover filters, null times, ties and ranks.
 */
#include "core/tracks/ClassificationArbiter.h"
#include "core/tracks/ClassificationEventUtility.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace qelcore;

namespace {

// A fixed UTC time, so that neither the clock nor the time zone of the machine affects the
// results.
const QDateTime arbiterBase(QDate(2024, 5, 6), QTime(12, 0), Qt::UTC);

QDateTime atMs(qint64 ms)
{
    // Negative offsets are allowed; the cases use them to ask about moments before the first
    // report.
    return arbiterBase.addMSecs(ms);
}

struct Report
{
    ObjectClass::Value objectClass;
    qint64 ms;
    // Cases that name no unit thus hold no radar report and stay clear of the tree rule.
    DeviceUnitType::Value unit = DeviceUnitType::CAMERA;
};

QList<ClassificationEvent> history(const std::vector<Report>& reports)
{
    QList<ClassificationEvent> events;
    // The reports are kept in the order listed, not sorted by time, which the out-of-order cases
    // depend on.
    for (const auto& report : reports)
        events.append(ClassificationEvent{report.objectClass, report.unit, atMs(report.ms)});
    return events;
}

// The filter that lets every event count.
bool all(const ClassificationEvent&)
{
    return true;
}

// A classification history with what the arbiter makes of it and the
// decision at a few moments.
struct ArbiterCase
{
    // Also used as the test's name, so it must be unique and made of letters and digits only.
    const char* name;
    std::vector<Report> reports;
    ObjectClass::Value longest;
    ObjectClass::Value last;
    // Milliseconds from the base time; none when the last class is already the longest or there
    // are no events.
    std::optional<qint64> overtakingMs;
    std::vector<std::pair<qint64, ObjectClass::Value>> decisions;  // (time in ms, class decided)
};

std::ostream& operator<<(std::ostream& os, const ArbiterCase& c)
{
    // Makes a failing case show its name instead of the raw bytes of the structure.
    return os << c.name;
}

class ClassificationArbitration : public ::testing::TestWithParam<ArbiterCase>
{
};

TEST_P(ClassificationArbitration, DecidesTheClassOfAHistory)
{
    const auto& c = GetParam();
    const QList<ClassificationEvent> events = history(c.reports);
    const ClassificationArbiter arbiter(events, all);

    EXPECT_EQ(arbiter.objectClassWithMaxDuration(), c.longest);
    EXPECT_EQ(arbiter.lastObjectClass(), c.last);
    const std::optional<QDateTime> overtaking = arbiter.lastObjectClassSetupTime();
    // An assertion that stops the test, since the next step reads both optionals: after it, either
    // both hold a value or neither does.
    ASSERT_EQ(overtaking.has_value(), c.overtakingMs.has_value());
    if (overtaking) {
        EXPECT_EQ(*overtaking, atMs(*c.overtakingMs));
    }

    // The decision is made from the events afresh, not through the arbiter above, so these lines
    // also check that the two agree on the moment of overtaking.
    for (const auto& [ms, decided] : c.decisions)
        EXPECT_EQ(getObjectClassWithMaxDuration(events, atMs(ms)), decided) << "at " << ms << " ms";
}

// In LastHasAShorterTotalOfItsOwn, CAR holds 0 to 10 s and 12 to 20 s, 18 s in all, and TRUCK
// holds 10 to 12 s. TRUCK is last at 20 s and needs 16 s more, so it overtakes at 36 s, and that
// very millisecond already counts as TRUCK's. In LaterRadarReportEndsTheTreeRule, CAR has 2 s and
// HUMAN arrives at 3 s with nothing, which gives 5 s. RadarTreeWins shows that the arbiter itself
// does not know the tree rule: it names CAR, while the decision is TREE.
INSTANTIATE_TEST_SUITE_P(
    Histories, ClassificationArbitration,
    ::testing::Values(
        ArbiterCase{"LongestIsAlsoLast",
                    {{ObjectClass::CAR, 0}, {ObjectClass::TRUCK, 10000}, {ObjectClass::CAR, 15000}},
                    ObjectClass::CAR, ObjectClass::CAR, std::nullopt,
                    {{0, ObjectClass::CAR}, {16000, ObjectClass::CAR}, {1000000, ObjectClass::CAR}}},
        ArbiterCase{"LastOvertakesAtTwentySeconds",
                    {{ObjectClass::CAR, 0}, {ObjectClass::TRUCK, 10000}},
                    ObjectClass::CAR, ObjectClass::TRUCK, 20000,
                    {{10000, ObjectClass::CAR}, {19999, ObjectClass::CAR}, {20000, ObjectClass::TRUCK},
                     {25000, ObjectClass::TRUCK}}},
        ArbiterCase{"LastHasAShorterTotalOfItsOwn",
                    {{ObjectClass::CAR, 0}, {ObjectClass::TRUCK, 10000}, {ObjectClass::CAR, 12000},
                     {ObjectClass::TRUCK, 20000}},
                    ObjectClass::CAR, ObjectClass::TRUCK, 36000,
                    {{35999, ObjectClass::CAR}, {36000, ObjectClass::TRUCK}}},
        ArbiterCase{"SingleEvent", {{ObjectClass::BOAT, 5000}}, ObjectClass::BOAT, ObjectClass::BOAT, std::nullopt,
                    {{0, ObjectClass::BOAT}, {5000, ObjectClass::BOAT}}},
        ArbiterCase{"NoEvents", {}, ObjectClass::UNDEFINED, ObjectClass::UNDEFINED, std::nullopt,
                    {{0, ObjectClass::UNDEFINED}}},
        // Listed out of time order: CAR is credited -10 s, and TRUCK overtakes it 10 s before its own report.
        ArbiterCase{"OutOfTimeOrder",
                    {{ObjectClass::CAR, 10000}, {ObjectClass::TRUCK, 0}},
                    ObjectClass::CAR, ObjectClass::TRUCK, -10000,
                    {{-10001, ObjectClass::CAR}, {0, ObjectClass::TRUCK}}},
        ArbiterCase{"RadarTreeWins",
                    {{ObjectClass::CAR, 0, DeviceUnitType::CAMERA}, {ObjectClass::TREE, 1000, DeviceUnitType::RADAR},
                     {ObjectClass::CAR, 2000, DeviceUnitType::CAMERA}},
                    ObjectClass::CAR, ObjectClass::CAR, std::nullopt,
                    {{0, ObjectClass::TREE}, {100000, ObjectClass::TREE}}},
        ArbiterCase{"LaterRadarReportEndsTheTreeRule",
                    {{ObjectClass::CAR, 0, DeviceUnitType::CAMERA}, {ObjectClass::TREE, 1000, DeviceUnitType::RADAR},
                     {ObjectClass::CAR, 2000, DeviceUnitType::CAMERA}, {ObjectClass::HUMAN, 3000, DeviceUnitType::RADAR}},
                    ObjectClass::CAR, ObjectClass::HUMAN, 5000,
                    {{4999, ObjectClass::CAR}, {5000, ObjectClass::HUMAN}}},
        ArbiterCase{"SimultaneousReports",
                    {{ObjectClass::CAR, 0}, {ObjectClass::TRUCK, 0}},
                    ObjectClass::CAR, ObjectClass::TRUCK, 0,
                    {{-1, ObjectClass::CAR}, {0, ObjectClass::TRUCK}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClassificationArbiter, OutOfOrderEventsGiveANegativeTotal)
{
    // CAR at 10 s listed before TRUCK at 0 s, then BOAT at 0 s: CAR -10 s, TRUCK 0 s.
    const QList<ClassificationEvent> events =
        history({{ObjectClass::CAR, 10000}, {ObjectClass::TRUCK, 0}, {ObjectClass::BOAT, 0}});
    const ClassificationArbiter arbiter(events, all);
    // The largest total may be 0 or below, so a search for it must not start from zero with no
    // class chosen.
    EXPECT_EQ(arbiter.objectClassWithMaxDuration(), ObjectClass::TRUCK);
    // BOAT has no total; overtaking = 0 s + (0 - 0).
    EXPECT_EQ(arbiter.lastObjectClassSetupTime(), std::optional<QDateTime>(atMs(0)));
}

TEST(ClassificationArbiter, TheFilterDecidesWhichEventsCount)
{
    const QList<ClassificationEvent> events =
        history({{ObjectClass::CAR, 0, DeviceUnitType::RADAR}, {ObjectClass::TRUCK, 5000, DeviceUnitType::CAMERA},
                 {ObjectClass::HUMAN, 20000, DeviceUnitType::RADAR}});
    // The camera report at 5 s is skipped altogether, so it does not end CAR's span: CAR runs from
    // 0 to 20 s.
    const ClassificationArbiter radarOnly(
        events, [](const ClassificationEvent& e) { return e.unitType == DeviceUnitType::RADAR; });
    EXPECT_EQ(radarOnly.objectClassWithMaxDuration(), ObjectClass::CAR);
    EXPECT_EQ(radarOnly.lastObjectClass(), ObjectClass::HUMAN);
    // HUMAN starts at 20 s with no total and has 20 s to make up, hence 40 s.
    EXPECT_EQ(radarOnly.lastObjectClassSetupTime(), std::optional<QDateTime>(atMs(40000)));

    // When no event passes, the result is the same as for an empty history.
    const ClassificationArbiter none(events, [](const ClassificationEvent&) { return false; });
    EXPECT_EQ(none.objectClassWithMaxDuration(), ObjectClass::UNDEFINED);
    EXPECT_EQ(none.lastObjectClass(), ObjectClass::UNDEFINED);
    EXPECT_FALSE(none.lastObjectClassSetupTime().has_value());
}

TEST(ClassificationArbiter, NullTimesContributeNothing)
{
    // The null time stands in the middle, so both spans that touch it, CAR to TRUCK and TRUCK to
    // BOAT, count as 0 ms.
    const QList<ClassificationEvent> events{
        ClassificationEvent{ObjectClass::CAR, DeviceUnitType::RADAR, atMs(0)},
        ClassificationEvent{ObjectClass::TRUCK, DeviceUnitType::RADAR, QDateTime()},
        ClassificationEvent{ObjectClass::BOAT, DeviceUnitType::RADAR, atMs(5000)}};
    const ClassificationArbiter arbiter(events, all);
    // CAR 0 ms and TRUCK 0 ms: the tie goes to CAR, and BOAT overtakes at once.
    EXPECT_EQ(arbiter.objectClassWithMaxDuration(), ObjectClass::CAR);
    EXPECT_EQ(arbiter.lastObjectClassSetupTime(), std::optional<QDateTime>(atMs(5000)));
    EXPECT_EQ(getObjectClassWithMaxDuration(events, atMs(5000)), ObjectClass::BOAT);
}

TEST(ClassificationArbiter, EqualTotalsGoToTheLowerClassValue)
{
    const QList<ClassificationEvent> events =
        history({{ObjectClass::TRUCK, 0}, {ObjectClass::CAR, 1000}, {ObjectClass::BOAT, 2000}});
    // CAR and TRUCK hold 1 s each. TRUCK was reported first, so the order of the reports does not
    // settle the tie.
    EXPECT_EQ(ClassificationArbiter(events, all).objectClassWithMaxDuration(), ObjectClass::CAR);
}

TEST(ClassificationArbiter, TreeInLastRadarEvent)
{
    // A tree from a camera does not count, and a later report from another kind of unit does not
    // cancel the radar's tree.
    EXPECT_FALSE(ClassificationArbiter::isTreeInLastRadarEvent({}));
    EXPECT_FALSE(ClassificationArbiter::isTreeInLastRadarEvent(history({{ObjectClass::TREE, 0, DeviceUnitType::CAMERA}})));
    EXPECT_TRUE(ClassificationArbiter::isTreeInLastRadarEvent(
        history({{ObjectClass::TREE, 0, DeviceUnitType::RADAR}, {ObjectClass::CAR, 1, DeviceUnitType::OPERATOR}})));
}

TEST(ClassificationEventLookUps, FirstAndLastEventsOfAUnitType)
{
    const QList<ClassificationEvent> events =
        history({{ObjectClass::CAR, 0, DeviceUnitType::RADAR}, {ObjectClass::TRUCK, 1, DeviceUnitType::OPERATOR},
                 {ObjectClass::BOAT, 2, DeviceUnitType::CAMERA}, {ObjectClass::SHIP, 3, DeviceUnitType::OPERATOR}});
    // The first look-up gives a position in the list and the second the event itself: of the two
    // operator events, at 1 and 3, the first finds 1 and the last finds the event at 3.
    EXPECT_EQ(findEventWithUnitType(events, DeviceUnitType::OPERATOR), std::optional<int>(1));
    EXPECT_FALSE(findEventWithUnitType(events, DeviceUnitType::COMBINER).has_value());
    EXPECT_EQ(lastEvent(events, DeviceUnitType::OPERATOR), std::optional<ClassificationEvent>(events[3]));
    EXPECT_FALSE(lastEvent(events, DeviceUnitType::COMBINER).has_value());
    // The overload with a predicate also searches from the end: it passes over SHIP and stops at
    // BOAT.
    EXPECT_EQ(lastEvent(events, [](const ClassificationEvent& e) { return e.objectClass != ObjectClass::SHIP; }),
              std::optional<ClassificationEvent>(events[2]));
    EXPECT_FALSE(lastEvent({}, DeviceUnitType::RADAR).has_value());
    EXPECT_FALSE(findEventWithUnitType({}, DeviceUnitType::RADAR).has_value());
}

TEST(ClassificationEventLookUps, PriorityRanks)
{
    // A camera and a combiner share rank 3, so rank alone does not order them. A number without an
    // enumerator ranks 0, like UNDEFINED.
    EXPECT_EQ(priorityRank(DeviceUnitType::RADAR), 1);
    EXPECT_EQ(priorityRank(DeviceUnitType::REMOTE_CLASSIFIER), 2);
    EXPECT_EQ(priorityRank(DeviceUnitType::CAMERA), 3);
    EXPECT_EQ(priorityRank(DeviceUnitType::COMBINER), 3);
    EXPECT_EQ(priorityRank(DeviceUnitType::OPERATOR), 4);
    EXPECT_EQ(priorityRank(DeviceUnitType::UNDEFINED), 0);
    EXPECT_EQ(priorityRank(static_cast<DeviceUnitType::Value>(42)), 0);
}

} // namespace
