#include "ServiceRuntime.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace service_unit_test {

using namespace qel::archive::servicetest;
namespace fs = std::filesystem;

const std::string shippedPrefix = "/opt/qel-archive";

std::string fileText(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string replacedAll(std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The [Service] settings of a unit, each key with its values in order.
std::map<std::string, std::vector<std::string>> serviceSettings(const std::string& unit)
{
    std::map<std::string, std::vector<std::string>> settings;
    std::istringstream lines(unit);
    std::string section;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            section = line;
            continue;
        }
        const auto equals = line.find('=');
        if (section == "[Service]" && equals != std::string::npos) {
            settings[line.substr(0, equals)].push_back(line.substr(equals + 1));
        }
    }
    return settings;
}

// Every regular file below the folder, by its path relative to it.
std::set<std::string> filesBelow(const fs::path& folder)
{
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() || entry.is_symlink()) {
            files.insert(fs::relative(entry.path(), folder).string());
        }
    }
    return files;
}

class ServiceUnit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tree.copyShippedDefaults();
        unitText = fileText(shippedTree() / "systemd" / "qel-archive.service");
        ASSERT_FALSE(unitText.empty());
        // The unit as installed in the tree: the same file, its folder the tree's.
        installed = replacedAll(unitText, shippedPrefix, tree.root().string());
        tree.writeFile("qel-archive.service", installed);
    }

    RuntimeTree tree;
    std::string unitText;
    std::string installed;
};

// systemd reads every line of the unit: no unknown key, no value it ignores, a binary where ExecStart points.
TEST_F(ServiceUnit, IsReadWholeBySystemd)
{
    QProcess verify;
    verify.setProcessChannelMode(QProcess::MergedChannels);
    verify.start(QStringLiteral("systemd-analyze"),
                 {QStringLiteral("verify"), QString::fromStdString((tree.root() / "qel-archive.service").string())});
    ASSERT_TRUE(verify.waitForStarted()) << "systemd-analyze is not installed (scripts/install-deps.sh installs it)";
    ASSERT_TRUE(verify.waitForFinished(60000));
    EXPECT_EQ(verify.exitCode(), 0);
    EXPECT_EQ(verify.readAll().toStdString(), "");
}

// The service runs as its own user, in the folder its relative paths need, its records on the standard error stream
// that the unit hands to the journal, and it writes only where the unit lets it.
TEST_F(ServiceUnit, RunsTheServiceAsItsUserWithItsRecordsInTheJournal)
{
    const auto settings = serviceSettings(unitText);
    ASSERT_EQ(settings.count("User"), 1u);
    EXPECT_NE(settings.at("User").back(), "root");
    EXPECT_NE(settings.at("User").back(), "");
    EXPECT_EQ(settings.at("ExecStart").back(), shippedPrefix + "/bin/qel-archive");
    EXPECT_EQ(settings.at("WorkingDirectory").back(), shippedPrefix + "/bin");
    EXPECT_EQ(settings.at("StandardError").back(), "journal");
    EXPECT_EQ(settings.at("StandardOutput").back(), "journal");
    ASSERT_EQ(settings.count("ReadWritePaths"), 1u);
    std::set<std::string> writable;
    std::istringstream paths(settings.at("ReadWritePaths").back());
    for (std::string path; paths >> path;) {
        writable.insert(path);
    }
    EXPECT_EQ(writable, (std::set<std::string>{shippedPrefix + "/cache", shippedPrefix + "/tmp"}));
    EXPECT_EQ(settings.at("ProtectSystem").back(), "strict");

    const std::set<std::string> before = filesBelow(tree.root());
    ServiceProcess service(tree);
    ASSERT_TRUE(service.run({QStringLiteral("--db_init_only")}));

    EXPECT_EQ(service.exitCode(), 0) << service.standardError().toStdString();
    const std::string console = service.standardError().toStdString();
    EXPECT_EQ(linesWith(console, "[INFO] Database is ready: SQLite file '../cache/qel-archive.db'").size(), 1u)
        << console;
    EXPECT_EQ(service.standardOutput().toStdString(), "");
    for (const std::string& file : filesBelow(tree.root())) {
        if (before.count(file) == 0) {
            EXPECT_TRUE(file.rfind("cache/", 0) == 0 || file.rfind("tmp/", 0) == 0)
                << file << " is written outside the unit's ReadWritePaths";
        }
    }
}

} // namespace service_unit_test
