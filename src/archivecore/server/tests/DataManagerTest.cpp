/*
 * Sends confirmation marks and operator classifications to a DataManager and reads what they left
 * in a real database back with plain SQL. The fixture seeds two tracks through the database's own
 * provider, then opens a second session that the manager under test and the reading query share.
 * The tests call waitForMarks between sending and reading, since a mark may not be stored yet when
 * its set call returns. The dialect is the test parameter, so the same bodies run once for each
 * database kind.
 */
#include "ArchiveTestDatabase.h"

#include "archivecore/dao/TrackArchiveImpl.h"
#include "archivecore/server/DataManager.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

namespace data_manager_test {

using appkit::logger::SeverityLevel;
using archive_test_database::ArchiveTestDatabase;
using qel::archive::server::DataManager;
using qelcore::ConfirmationMark;
using qelcore::DeviceUnitType;
using qelcore::ObjectClass;
using testsupport::Dialect;

const QDateTime T0(QDate(2024, 3, 5), QTime(10, 0, 0, 0), Qt::UTC);

qelcore::TrackId trackId(const QString& unique)
{
    return {2, unique, "unit-1", "radar-1"};
}

// A track of the radar, classed a drone by the radar and a car by the camera for a shorter time.
qelcore::Track seededTrack(const QString& unique)
{
    qelcore::Track track;
    track.id = trackId(unique);
    for (int i = 0; i < 3; ++i) {
        // The points lie at 0, 10 and 20 s after T0, so the track ends at 20 s. With the camera's
        // event at 15 s, the drone class covers 15 s and the car class the last 5 s.
        qelcore::TrackPoint point;
        point.timestamp = T0.addSecs(10 * i);
        point.coord = QGeoCoordinate(55.0, 37.0 + i / 1000.0, 10.0);
        track.points << point;
    }
    track.objectClass = ObjectClass::DRONE;
    track.classEvents << qelcore::ClassificationEvent{ObjectClass::DRONE, DeviceUnitType::RADAR, T0}
                      << qelcore::ClassificationEvent{ObjectClass::CAR, DeviceUnitType::CAMERA,
                                                      T0.addSecs(15)};
    return track;
}

// Confirmations are refused; every other operation is the real one.
class RefusingConfirmations : public qel::archive::dao::TrackArchiveImpl
{
public:
    using TrackArchiveImpl::TrackArchiveImpl;

    void updateConfirmation(const qelcore::TrackConfirmation&) override
    {
        throw std::runtime_error("confirmations refused");
    }
};

// Takes the dialect as an argument and has no gtest base, so the parameterised class below only
// passes its parameter on. The fatal assertions end just the setup method; gtest then skips the
// test body but still runs the teardown.
class DataManagerFixture
{
protected:
    void setUpArchive(Dialect dialect)
    {
        QEL_REQUIRE_DIALECT(dialect);
        database.emplace(dialect);
        ASSERT_TRUE(database->open());
        qel::archive::dao::TrackArchiveImpl archive(database->provider());
        ASSERT_EQ(archive.insert(QList<qelcore::Track>{seededTrack("t-1"), seededTrack("t-2")}),
                  (std::vector<bool>{true, true}));
        // Opened after the seeding, so the manager finds the tracks already stored.
        providers = database->newSession("DB for providers");
        ASSERT_TRUE(providers && providers->isConnected());
    }
    void tearDownArchive()
    {
        // The session goes before the database it was opened from. Resetting an empty pointer or
        // optional does nothing, so this also works after a setup that stopped early.
        providers.reset();
        database.reset();
    }

    // The track's stored object class and confirmation mark.
    std::pair<std::string, int> summary(const QString& unique)
    {
        const auto connection = providers->connection();
        // Declared before the statement and the result, the lock is released after both are
        // destroyed, so no other user of this connection comes in while the row is read.
        const auto lock = connection->lockConnection(QEL_SOURCE_LOCATION());
        const auto statement = connection->createStatement();
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_TRUE(statement->prepare("SELECT t.object_class, t.confirmation_mark FROM " + database->table("tracks")
                                       + " t JOIN " + database->table("track_ids")
                                       + " i ON i.track_id = t.track_id WHERE i.unique_id = :unique"));
        statement->bind(":unique", unique);
        const auto result = statement->runSelect();
        // No row means the track isn't stored. The mark -1 stands for that, and the test of a
        // track not stored relies on it.
        if (!result->next()) {
            return {"", -1};
        }
        return {result->getString(0), result->getInt(1)};
    }

    // Counts over all tracks, which is enough because the seeded events come from the radar and
    // the camera only.
    long long operatorEvents()
    {
        return database->queryNumber("SELECT COUNT(*) FROM " + database->table("classifications")
                                     + " WHERE unit_type = " + std::to_string(int(DeviceUnitType::OPERATOR)));
    }

    std::optional<ArchiveTestDatabase> database;
    std::unique_ptr<qel::archive::db::ArchiveDbSession> providers;
};

class DataManagerTest : public ::testing::TestWithParam<Dialect>, public DataManagerFixture
{
protected:
    void SetUp() override
    {
        setUpArchive(GetParam());
    }
    void TearDown() override
    {
        tearDownArchive();
    }
};

TEST_P(DataManagerTest, LaterOfTwoConfirmationsSentBackToBackWins)
{
    DataManager manager(providers->tableProvider());
    // The pair swaps each round: round 0 must end REJECTED, round 1 CONFIRMED. A value left over
    // from the round before therefore never passes, and the repetition gives a wrong order many
    // chances to show.
    for (int round = 0; round < 50; ++round) {
        const auto first = round % 2 == 0 ? ConfirmationMark::CONFIRMED : ConfirmationMark::REJECTED;
        const auto later = round % 2 == 0 ? ConfirmationMark::REJECTED : ConfirmationMark::CONFIRMED;

        manager.setTrackConfirmation({trackId("t-1"), first});
        manager.setTrackConfirmation({trackId("t-1"), later});
        manager.waitForMarks();

        ASSERT_EQ(summary("t-1").second, static_cast<int>(later)) << "round " << round;
    }
}

TEST_P(DataManagerTest, LaterOfTwoClassificationsSentBackToBackWins)
{
    DataManager manager(providers->tableProvider());
    for (int round = 0; round < 50; ++round) {
        const auto first = round % 2 == 0 ? ObjectClass::HUMAN : ObjectClass::TRUCK;
        const auto later = round % 2 == 0 ? ObjectClass::TRUCK : ObjectClass::HUMAN;

        // Both classifications carry the same time, so only the order of sending can decide which
        // one stays.
        manager.setTrackOperatorsClassification({trackId("t-1"), first, T0.addSecs(20)});
        manager.setTrackOperatorsClassification({trackId("t-1"), later, T0.addSecs(20)});
        manager.waitForMarks();

        ASSERT_EQ(summary("t-1").first, later == ObjectClass::TRUCK ? "truck" : "human") << "round " << round;
    }
}

TEST_P(DataManagerTest, OperatorClassificationWithoutClassRestoresTheClassOfTheRemainingEvents)
{
    DataManager manager(providers->tableProvider());
    manager.setTrackOperatorsClassification({trackId("t-1"), ObjectClass::HUMAN, T0.addSecs(20)});
    manager.waitForMarks();
    ASSERT_EQ(summary("t-1").first, "human");
    ASSERT_EQ(operatorEvents(), 1);

    // An empty class takes the operator's event away instead of adding one: the count falls from 1
    // back to 0.
    manager.setTrackOperatorsClassification({trackId("t-1"), std::nullopt, T0.addSecs(25)});
    manager.waitForMarks();

    // The radar's drone lasted longer than the detector's car.
    EXPECT_EQ(summary("t-1").first, "drone");
    EXPECT_EQ(operatorEvents(), 0);
}

TEST_P(DataManagerTest, FilteredMarkMatchingNoTrackChangesNothing)
{
    testsupport::LogCapture log;
    DataManager manager(providers->tableProvider());
    qel::archive::core::TracksConfirmationClassificationFiltered marks;
    // The seeded tracks belong to radar-1, so this filter selects none of them. Setting both a
    // mark and a class lets the checks below show that neither was written.
    marks.filter.deviceIds = {"radar-none"};
    marks.mark = ConfirmationMark::CONFIRMED;
    marks.objectClass = ObjectClass::HUMAN;

    manager.setTrackConfirmationClassificationFiltered(marks);
    manager.waitForMarks();

    EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Finish batch update tracks. Updated 0 tracks.")) << log.dump();
    const std::pair<std::string, int> unchanged{"drone", static_cast<int>(ConfirmationMark::UNPROCESSED)};
    EXPECT_EQ(summary("t-1"), unchanged);
    EXPECT_EQ(summary("t-2"), unchanged);
    EXPECT_EQ(operatorEvents(), 0);
}

TEST_P(DataManagerTest, FailingMarkIsLoggedAndLaterMarksStillApply)
{
    testsupport::LogCapture log;
    // The manager takes ownership of the archive here, which is how the refusing one gets in.
    DataManager manager(std::make_unique<RefusingConfirmations>(providers->tableProvider()));

    manager.setTrackConfirmation({trackId("t-1"), ConfirmationMark::CONFIRMED});
    manager.setTrackOperatorsClassification({trackId("t-1"), ObjectClass::HUMAN, T0.addSecs(20)});
    manager.waitForMarks();

    // Comparing the whole list also proves that the failure was logged once and that the
    // classification after it raised no ERROR. The text after the colon is the exception's own.
    EXPECT_EQ(log.messages(SeverityLevel::ERROR), (std::vector<std::string>{"Track mark failed: confirmations refused"}))
        << log.dump();
    const std::pair<std::string, int> classedOnly{"human", static_cast<int>(ConfirmationMark::UNPROCESSED)};
    EXPECT_EQ(summary("t-1"), classedOnly);
}

TEST_P(DataManagerTest, ConfirmationOfTrackNotStoredStoresNothing)
{
    DataManager manager(providers->tableProvider());
    const long long tracksBefore = database->rowCount("track_ids");

    manager.setTrackConfirmation({trackId("t-none"), ConfirmationMark::CONFIRMED});
    manager.waitForMarks();

    // Compared with the count taken before, so an id row added for the unknown track would show.
    EXPECT_EQ(database->rowCount("track_ids"), tracksBefore);
    EXPECT_EQ(summary("t-none").second, -1);
    EXPECT_EQ(summary("t-1").second, static_cast<int>(ConfirmationMark::UNPROCESSED));
}

INSTANTIATE_TEST_SUITE_P(Dialects, DataManagerTest, testsupport::bothDialects(), testsupport::dialectName);

} // namespace data_manager_test
