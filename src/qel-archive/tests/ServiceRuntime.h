#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qel::archive::servicetest {

using namespace std::chrono_literals;

// A port of 127.0.0.1 that nobody listens on now, for a service started later to listen on. It lies below the
// range the system takes ports of outgoing connections from, so that no client socket of this or another process
// (tests run side by side) takes it before the service does. Other than `except`, when given.
quint16 freeListeningPort(quint16 except = 0);

// The built service binary.
QString serviceBinary();
// The repository's shipped default tree ("dist").
std::filesystem::path shippedTree();

// A runtime tree of the service in a temporary folder: bin/ with the binary linked in, etc/, cache/, tmp/
// and share/resources/db_updates, the layout the service's relative paths expect from bin/.
class RuntimeTree
{
public:
    RuntimeTree();

    RuntimeTree(const RuntimeTree&) = delete;
    RuntimeTree& operator=(const RuntimeTree&) = delete;

    std::filesystem::path root() const;
    std::filesystem::path bin() const;
    std::filesystem::path etc() const;
    std::filesystem::path cache() const;

    // Writes a file below the root (folders made as needed), replacing it.
    void writeFile(const std::filesystem::path& relative, const std::string& content) const;
    void writeEtc(const std::string& name, const std::string& content) const;
    // Copies the shipped etc/ files and update scripts into the tree.
    void copyShippedDefaults() const;
    // Moves the two listening endpoints of the tree's "qel-archive.yaml" to free ports of their host, so that
    // runs beside each other or beside a running service do not collide. Throws when the file names no
    // endpoint to move.
    void useFreePorts() const;
    // The port of the "http_server" endpoint in the tree's "qel-archive.yaml". Throws when the file names none.
    quint16 httpPort() const;

    // A log set-up of the tests: every record from DEBUG up, to the log file and to the standard error
    // stream, where a test can wait for it.
    void writeTestLogSettings() const;
    // The text of that log set-up.
    std::string testLogSettings() const;
    std::filesystem::path logFile() const;
    // The log file's text; empty when the service wrote none.
    std::string logText() const;

    // "qel-archive-db.yaml" for a SQLite file in the cache folder.
    void writeSqliteSettings(const std::string& file = "archive.db") const;
    // "qel-archive-db.yaml" for a PostgreSQL server; the database test server's settings by default.
    void writePostgresSettings(const std::string& host, int port, const std::string& database,
                               const std::string& user, const std::string& password) const;

    // What the child gets: the caller's environment, nothing more (a sanitized service suppresses the leak records
    // of what GLib keeps for the life of the process itself).
    QStringList environment() const;

private:
    QTemporaryDir folder;
};

// The service as a child process in a runtime tree, its working folder the tree's bin/. Every wait runs the
// event loop until the condition holds or the time is up; a child still running at destruction is killed.
class ServiceProcess
{
public:
    explicit ServiceProcess(const RuntimeTree& tree);
    ~ServiceProcess();

    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    // The child's standard output and error streams to files instead of the streams above, for a caller that
    // does not run the event loop while the child writes. Before start().
    void setOutputFiles(const std::filesystem::path& outputFile, const std::filesystem::path& errorFile);
    // False when the binary could not be started; then processError() tells why.
    bool start(const QStringList& arguments = {});
    // Starts, waits for the end and tells whether it ended within the time.
    bool run(const QStringList& arguments, std::chrono::milliseconds timeout = 60s);

    // Until the standard error stream holds the text (the test log writes there), or the child ended.
    bool waitForError(const QString& text, std::chrono::milliseconds timeout = 60s);
    bool waitForExit(std::chrono::milliseconds timeout = 60s);
    // Sends a signal to the running child.
    void signal(int signalNumber);

    bool running() const;
    // The running child's process id; 0 when none runs.
    qint64 processId() const;
    // Normal exit with its code; -1 when it has not ended or ended by a signal.
    int exitCode() const;
    QProcess::ExitStatus exitStatus() const;
    QString standardOutput() const;
    QString standardError() const;
    QString processError() const;

private:
    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);
    void collect();

    std::unique_ptr<QProcess> process;
    QByteArray output;
    QByteArray error;
    // The streams go to files: nothing to read from the child.
    bool outputInFiles = false;
};

// Lines of a text that contain the piece, in order.
std::vector<std::string> linesWith(const std::string& text, const std::string& piece);
// Position of the first line containing the piece; npos when there is none.
std::size_t lineOf(const std::string& text, const std::string& piece);

} // namespace qel::archive::servicetest
