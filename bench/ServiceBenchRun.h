#pragma once

// What the benchmarks of the built service with one fake source share: its runtime tree on either dialect, the
// source stored for it and its start until it reads the source's feed.

#include "BenchSupport.h"
#include "FakeDeviceService.h"
#include "PgBenchSupport.h"
#include "ServiceRuntime.h"
#include "TrackBenchSupport.h"

#include "core/archive/SourceSettings.h"
#include "core/archive/SourceSettingsVsJson.h"
#include "core/db/qtbase/SqlStatement.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <filesystem>
#include <string>

namespace service_bench {

inline QString compact(const QJsonObject& message)
{
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

// The shipped settings, the given binary in place of the built one (none: the built one), free ports and the
// test log set-up.
inline void prepareTree(qel::archive::servicetest::RuntimeTree& tree, const std::string& service)
{
    namespace fs = std::filesystem;
    tree.copyShippedDefaults();
    if (!service.empty()) {
        fs::remove(tree.bin() / "qel-archive");
        fs::create_symlink(fs::absolute(service), tree.bin() / "qel-archive");
    }
    tree.useFreePorts();
    tree.writeTestLogSettings();
}

// The dialect's database settings; PostgreSQL's schema is dropped, for the service to make anew.
inline void useDatabase(qel::archive::servicetest::RuntimeTree& tree, track_bench::Dialect dialect)
{
    using bench_support::env;
    if (dialect == track_bench::Dialect::Sqlite) {
        tree.writeSqliteSettings("archive.db");
        return;
    }
    const auto dropper = bench_support::connectTestPostgres();
    const auto lock = dropper->lockConnection(QEL_SOURCE_LOCATION());
    if (!dropper->createStatement()->executeScripts(
            {"SET client_min_messages = warning", "DROP SCHEMA IF EXISTS qel_archive CASCADE"})) {
        throw track_bench::Failure("the schema could not be dropped");
    }
    tree.writePostgresSettings(env("QEL_TEST_PG_HOST"), std::stoi(env("QEL_TEST_PG_PORT")), env("QEL_TEST_PG_DB"),
                               env("QEL_TEST_PG_USER"), env("QEL_TEST_PG_PASSWORD"));
}

// One stored source "bench", whose device the fake answers as, with no cameras.
inline void storeOneSource(qel::archive::servicetest::RuntimeTree& tree, fake_device_service::FakeDeviceService& fake,
                           const char* deviceId)
{
    fake.setAnswer("device/get_device_id", {200, std::string(R"({"id":")") + deviceId + "\"}", "application/json"});
    fake.setAnswer("cameras/find_all", {200, R"({"cameras":[]})", "application/json"});
    qel::archive::core::SourceSettings source;
    source.id = QStringLiteral("bench");
    source.name = "bench";
    source.deviceId = QString::fromLatin1(deviceId);
    source.http = fake.httpEndpoint();
    source.broadcast = fake.feedEndpoint();
    tree.writeFile(
        "cache/qel-archive_sources.json",
        compact(QJsonObject{{"sources", QJsonArray{ToJsonConverter<qel::archive::core::SourceSettings>::convert(source)}}})
            .toStdString());
}

// Starts the service of the tree, its output in files there, and waits until it reads the source's feed.
inline void startReadingTheFeed(qel::archive::servicetest::ServiceProcess& service,
                                qel::archive::servicetest::RuntimeTree& tree,
                                fake_device_service::FakeDeviceService& fake, int connectWaitMs)
{
    service.setOutputFiles(tree.root() / "service.out", tree.root() / "service.err");
    if (!service.start()) {
        throw track_bench::Failure("the service did not start: " + service.processError().toStdString());
    }
    if (!fake.waitForFeedClients(1, connectWaitMs)) {
        throw track_bench::Failure("the service did not connect to the source's feed:\n" + tree.logText());
    }
}

} // namespace service_bench
