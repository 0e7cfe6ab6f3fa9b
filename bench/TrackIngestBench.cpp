// Track ingest through the track archive (TrackArchive::insert of a batch: transactions of up to 50 tracks, each
// track under a savepoint) against the same rows written by the plainest prepared-statement loop: per track one
// transaction, one QSqlQuery prepared per table and executed per row, with the texts the tables prepare (captured
// from their TRACE records "SQL query:" while the archive stores one track). Beside it the same loop in the
// archive's transactions ("plain-50": 50 tracks per transaction, a savepoint per track), and on PostgreSQL the
// points and events by multi-row INSERT ... VALUES through Qt (for reference: the tables write a track's points
// and events there as one statement of arrays each, the plain loops from the row form of those texts).
//
// The plain loop writes the identity row and reads its column id back, then the summary, points and events; the
// archive looks the identity up and writes it, its insert telling the new column id, then the same rows: as many
// statements (six per new track).
//
// Each figure is taken twice: into an empty archive (which then holds the 1,000 tracks written), and into one that
// holds 20,000 tracks of other identities ("--stored"), seeded through the archive between the two.
//
// SQLite runs on a file in TMPDIR; PostgreSQL on the server that QEL_TEST_PG_HOST, _PORT, _DB, _USER and
// _PASSWORD name (its tables in the schema "qel_archive" are emptied), or is skipped.

#include "BenchRun.h"
#include "TrackPlainWriter.h"


#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <numeric>

namespace {

using namespace track_bench;

const QDateTime T0(QDate(2024, 5, 1), QTime(0, 0), Qt::UTC);
constexpr int batchSize = 100;
constexpr int seedBatch = 500;
// Seeded tracks are numbered from here, the timed ones from 0: no identity is written twice.
constexpr int seedFirstIndex = 1000000;
// The archive's transactions hold this many tracks.
constexpr int archiveTransaction = 50;

struct Options
{
    int tracks = 1000;
    int stored = 20000;
    int sqliteRounds = 5;
    int postgresRounds = 3;
    bool sqlite = true;
    bool postgres = true;
};

using Batches = std::vector<QList<qelcore::Track>>;

// Tracks follow each other 10 s apart from T0; the seeded ones end where the timed ones begin, as the tracks an
// archive holds came before those it receives.
qelcore::Track benchTrack(int index)
{
    TrackShape shape;
    shape.device = QStringLiteral("radar-%1").arg(index % 4);
    shape.start = index >= seedFirstIndex ? T0.addSecs(-10LL * (index - seedFirstIndex + 1)) : T0.addSecs(10LL * index);
    shape.where = QGeoCoordinate(55.0 + 0.001 * (index % 100), 37.0);
    return makeTrack(index, shape);
}

Batches makeBatches(int trackCount)
{
    Batches batches;
    for (int first = 0; first < trackCount; first += batchSize) {
        QList<qelcore::Track> batch;
        for (int index = first; index < std::min(trackCount, first + batchSize); ++index) {
            batch << benchTrack(index);
        }
        batches.push_back(std::move(batch));
    }
    return batches;
}

struct Writer
{
    std::string name;
    std::function<void(const QList<qelcore::Track>&)> writeBatch;
    // Per batch, the shortest wall and processor time of all rounds: a hiccup of the machine spoils one batch of
    // one round, not a whole figure.
    std::vector<double> bestSeconds;
    std::vector<double> bestCpuSeconds;

    double seconds() const
    {
        return std::accumulate(bestSeconds.begin(), bestSeconds.end(), 0.0);
    }
    double cpuSeconds() const
    {
        return std::accumulate(bestCpuSeconds.begin(), bestCpuSeconds.end(), 0.0);
    }
};

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The rows of the tracks, tables in the order tracks, points, alarms, classifications.
using RowCounts = std::vector<long long>;

RowCounts rowCounts(const Store& store)
{
    return {store.rowCount("tracks"), store.rowCount("points"), store.rowCount("alarms"),
            store.rowCount("classifications")};
}

RowCounts withTracks(RowCounts counts, int trackCount)
{
    counts[0] += trackCount;
    counts[1] += 1LL * trackCount * pointsPerTrack;
    counts[2] += 1LL * trackCount * alarmsPerTrack;
    counts[3] += 1LL * trackCount * classificationsPerTrack;
    return counts;
}

void removeBatches(const Store& store, const Batches& batches)
{
    for (const auto& batch : batches) {
        removeTracks(store, batch);
    }
}

// The batches written once on top of what the archive holds, checked and taken away again.
void timedRun(const Store& store, const Batches& batches, Writer& writer, const RowCounts& before, int trackCount)
{
    for (std::size_t batch = 0; batch < batches.size(); ++batch) {
        const double cpuBegin = threadCpuSeconds();
        const auto begin = std::chrono::steady_clock::now();
        writer.writeBatch(batches[batch]);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
        writer.bestSeconds[batch] = std::min(writer.bestSeconds[batch], elapsed.count());
        writer.bestCpuSeconds[batch] = std::min(writer.bestCpuSeconds[batch], threadCpuSeconds() - cpuBegin);
    }
    if (rowCounts(store) != withTracks(before, trackCount)) {
        throw Failure(writer.name + ": not every row was stored");
    }
    removeBatches(store, batches);
}

// One untimed batch of every writer; each writer's rows are read back through the archive, so that all write
// the same rows.
void warmUp(const Store& store, const Batches& batches, const std::vector<Writer>& writers)
{
    for (const auto& writer : writers) {
        writer.writeBatch(batches.front());
        for (qelcore::Track expected : batches.front()) {
            expected.classEvents.clear(); // a single track is read without them
            const auto stored = store.archive->find(expected.id).track;
            if (!stored || *stored != expected) {
                throw Failure(writer.name + ": the track " + expected.id.unique.toStdString()
                              + " reads back otherwise");
            }
        }
        removeTracks(store, batches.front());
    }
}

std::vector<Writer> makeWriters(const Store& store, const TrackTexts& texts, std::size_t batchCount)
{
    const auto none = std::vector<double>(batchCount, std::numeric_limits<double>::infinity());
    std::vector<Writer> writers;
    writers.push_back({"archive", [&store](const QList<qelcore::Track>& batch) { store.archive->insert(batch); },
                       none, none});
    writers.push_back({"plain",
                       [&store, &texts](const QList<qelcore::Track>& batch) {
                           for (const auto& track : batch) {
                               writeTrack(store, texts, track, false);
                           }
                       },
                       none, none});
    writers.push_back({"plain-50",
                       [&store, &texts](const QList<qelcore::Track>& batch) {
                           writeTracksInTransactions(store, texts, batch, archiveTransaction);
                       },
                       none, none});
    if (store.dialect == Dialect::Postgres) {
        writers.push_back({"multi-row",
                           [&store, &texts](const QList<qelcore::Track>& batch) {
                               for (const auto& track : batch) {
                                   writeTrack(store, texts, track, true);
                               }
                           },
                           none, none});
    }
    return writers;
}

// Every writer's rounds into the archive as it stands; the archive's tracks per second are returned.
double runPhase(const Store& store, const TrackTexts& texts, const Batches& batches, const Options& options,
                const std::string& title)
{
    std::vector<Writer> writers = makeWriters(store, texts, batches.size());
    warmUp(store, batches, writers);
    const RowCounts before = rowCounts(store);
    const int rounds = store.dialect == Dialect::Sqlite ? options.sqliteRounds : options.postgresRounds;
    for (int round = 0; round < rounds; ++round) {
        // A different writer goes first in each round.
        for (std::size_t i = 0; i < writers.size(); ++i) {
            timedRun(store, batches, writers[(i + static_cast<std::size_t>(round)) % writers.size()], before,
                     options.tracks);
        }
    }
    std::printf("  %s, %d round%s\n", title.c_str(), rounds, rounds == 1 ? "" : "s");
    const Writer& archive = writers.front();
    for (const auto& writer : writers) {
        std::printf("    %-9s %7.0f tracks/s %9.0f points/s  processor %6.2f ms/track", writer.name.c_str(),
                    options.tracks / writer.seconds(), 1.0 * options.tracks * pointsPerTrack / writer.seconds(),
                    writer.cpuSeconds() * 1000 / options.tracks);
        if (&writer != &archive) {
            // Above 1 the archive is the faster.
            std::printf("  archive/%s %.3f (processor time %.3f)", writer.name.c_str(),
                        writer.seconds() / archive.seconds(), writer.cpuSeconds() / archive.cpuSeconds());
        }
        std::printf("\n");
    }
    std::fflush(stdout);
    return options.tracks / archive.seconds();
}

void runDialect(const Store& store, const Options& options)
{
    const Batches batches = makeBatches(options.tracks);
    qelcore::Track probe = benchTrack(0);
    probe.id.unique = QStringLiteral("probe");
    const TrackTexts texts = captureTexts(store, probe);
    if (store.dialect == Dialect::Postgres
        && (!texts.points.plainTuple || !texts.alarms.plainTuple || !texts.classifications.plainTuple)) {
        throw Failure("an event or point text does not end with its row");
    }
    std::printf("%-8s  %d tracks (%lld points) in batches of %d\n", dialectName(store.dialect), options.tracks,
                1LL * options.tracks * pointsPerTrack, batchSize);
    const double emptyRate = runPhase(store, texts, batches, options,
                                      "into an empty archive (" + std::to_string(options.tracks) + " tracks after)");
    const auto seedBegin = std::chrono::steady_clock::now();
    for (int first = 0; first < options.stored; first += seedBatch) {
        QList<qelcore::Track> seed;
        for (int index = first; index < std::min(options.stored, first + seedBatch); ++index) {
            seed << benchTrack(seedFirstIndex + index);
        }
        store.archive->insert(seed);
    }
    const std::chrono::duration<double> seeded = std::chrono::steady_clock::now() - seedBegin;
    if (store.rowCount("tracks") != options.stored) {
        throw Failure("the seed was not stored whole");
    }
    const double storedRate =
        runPhase(store, texts, batches, options,
                 "into an archive of " + std::to_string(options.stored) + " tracks (seeded through the archive in "
                     + std::to_string(static_cast<int>(seeded.count() + 0.5)) + " s)");
    std::printf("  archive with %d tracks stored / empty: %.3f\n", options.stored, storedRate / emptyRate);
    std::fflush(stdout);
    store.archive->clear();
}

std::optional<Options> parseOptions(const QStringList& arguments)
{
    Options options;
    for (int i = 1; i < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--dialect") && i + 1 < arguments.size()) {
            if (!readDialect(arguments[i + 1], options.sqlite, options.postgres)) {
                return std::nullopt;
            }
            continue;
        }
        bool ok = false;
        const int value = i + 1 < arguments.size() ? arguments[i + 1].toInt(&ok) : 0;
        if (!ok || value <= 0) {
            return std::nullopt;
        }
        if (arguments[i] == QLatin1String("--tracks")) {
            options.tracks = value;
        } else if (arguments[i] == QLatin1String("--stored")) {
            options.stored = value;
        } else if (arguments[i] == QLatin1String("--rounds")) {
            options.sqliteRounds = options.postgresRounds = value;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const auto options = parseOptions(QCoreApplication::arguments());
    if (!options) {
        std::fprintf(stderr, "usage: track_ingest_bench [--tracks <n>] [--stored <n>] [--rounds <n>] [--dialect sqlite|postgres]\n");
        return 2;
    }
    return bench_support::runLogged("track_ingest_bench", [&](const QTemporaryDir& folder) {
        std::printf("tracks of %d points, %d alarm and %d classification events\n", pointsPerTrack, alarmsPerTrack,
                    classificationsPerTrack);
        if (options->sqlite) {
            runDialect(openSqlite(folder.filePath(QStringLiteral("archive.sqlite"))), *options);
        }
        if (!options->postgres) {
            return;
        }
        if (const auto postgres = openPostgres()) {
            runDialect(*postgres, *options);
        }
    });
}
