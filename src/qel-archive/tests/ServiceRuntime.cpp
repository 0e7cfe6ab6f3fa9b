/*
 * Builds a throwaway folder tree for the service and drives the service binary in it as a child
 * process. A test fills the tree first, shipped defaults before its own settings and ports, then
 * creates a ServiceProcess from it and starts that. The tree has to outlive the process, because
 * its temporary folder is deleted with it. The waits share one event-loop routine that gathers the
 * child's streams into two buffers, and the text getters read those buffers. As QEventLoop does,
 * the waits need a QCoreApplication.
 */
#include "ServiceRuntime.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTimer>

#include <QRandomGenerator>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <signal.h>
#include <sys/types.h>

namespace qel::archive::servicetest {

namespace fs = std::filesystem;

QString serviceBinary()
{
    return QStringLiteral(QEL_ARCHIVE_BINARY);
}

fs::path shippedTree()
{
    return fs::path(QEL_DIST_DIR);
}

RuntimeTree::RuntimeTree()
{
    if (!folder.isValid()) {
        throw std::runtime_error("no temporary folder for the runtime tree");
    }
    for (const char* name : {"bin", "etc", "cache", "tmp", "share/resources/db_updates"}) {
        fs::create_directories(root() / name);
    }
    // A link can be made to a target that does not exist, so a binary that was not built shows up
    // later, when start() returns false.
    fs::create_symlink(serviceBinary().toStdString(), bin() / "qel-archive");
}

fs::path RuntimeTree::root() const
{
    return fs::path(folder.path().toStdString());
}

fs::path RuntimeTree::bin() const
{
    return root() / "bin";
}

fs::path RuntimeTree::etc() const
{
    return root() / "etc";
}

fs::path RuntimeTree::cache() const
{
    return root() / "cache";
}

// The path must be relative: joining an absolute one with operator/ would drop the root and write
// outside the tree. A file that cannot be opened leaves the stream failed, so the check after
// writing reports that as well.
void RuntimeTree::writeFile(const fs::path& relative, const std::string& content) const
{
    const fs::path path = root() / relative;
    fs::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    if (!file.good()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void RuntimeTree::writeEtc(const std::string& name, const std::string& content) const
{
    writeFile(fs::path("etc") / name, content);
}

namespace {

// Copies a folder's content; names starting with "." (placeholders that keep empty folders in the
// repository) stay behind, as the schema updater would take them for versions.
void copyShipped(const fs::path& from, const fs::path& to)
{
    fs::create_directories(to);
    for (const auto& entry : fs::directory_iterator(from)) {
        const std::string name = entry.path().filename().string();
        // The test for an empty name comes first because front() needs at least one character. A
        // folder whose name starts with a dot is left out with all its content.
        if (name.empty() || name.front() == '.') {
            continue;
        }
        if (entry.is_directory()) {
            copyShipped(entry.path(), to / name);
        } else {
            fs::copy_file(entry.path(), to / name, fs::copy_options::overwrite_existing);
        }
    }
}

} // namespace

// Replaces files of the same name that are already in the tree, so call it before useFreePorts()
// and the settings writers, or their changes to shipped files are lost.
void RuntimeTree::copyShippedDefaults() const
{
    copyShipped(shippedTree() / "etc", etc());
    copyShipped(shippedTree() / "share", root() / "share");
}

quint16 freeListeningPort(quint16 except)
{
    // The first port of the system's range for outgoing connections (32768 unless set otherwise).
    int outgoingFirst = 32768;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    // If the file cannot be opened, the read leaves 32768 in place.
    range >> outgoingFirst;
    const int first = 10000;
    // With 32768 the candidates are 10000 to 32767. A range starting below 11000 still leaves the
    // 1000 ports from 10000 to 10999. The upper bound of bounded() is exclusive, hence last + 1
    // below.
    const int last = std::max(first + 1000, outgoingFirst) - 1;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const auto port = static_cast<quint16>(QRandomGenerator::global()->bounded(first, last + 1));
        // The probe stops listening when it goes out of scope, so the port is free again for the
        // service on return. Nothing reserves it until then.
        QTcpServer probe;
        if (port != except && probe.listen(QHostAddress::LocalHost, port)) {
            return port;
        }
    }
    throw std::runtime_error("no free port on 127.0.0.1");
}

namespace {

// The first probe is closed before the second draw, so without the exception both draws could give
// the same port.
std::pair<quint16, quint16> twoFreePorts()
{
    const quint16 first = freeListeningPort();
    return {first, freeListeningPort(first)};
}

} // namespace

// Both endpoints are changed in memory and written once at the end, so a missing endpoint throws
// with the file untouched. A missing file reads as empty text and ends in the same exception.
void RuntimeTree::useFreePorts() const
{
    const fs::path path = etc() / "qel-archive.yaml";
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    QString text = QString::fromStdString(content.str());

    const auto [httpPort, broadcastPort] = twoFreePorts();
    for (const auto& [key, port] : {std::pair{QStringLiteral("http_server"), httpPort},
                                    std::pair{QStringLiteral("broadcast_server"), broadcastPort}}) {
        const QRegularExpression endpoint(QStringLiteral("(%1: \\{host: \"[^\"]*\", port: )[0-9]+").arg(key));
        if (!endpoint.match(text).hasMatch()) {
            throw std::runtime_error("no endpoint " + key.toStdString() + " in " + path.string());
        }
        // Group 1 keeps everything up to the number, and only the digits change. For port 23456
        // the replacement is "\123456"; Qt takes a second digit into the group number only if the
        // pattern has that many groups, so with one group this is group 1 followed by 23456. Keep
        // that in mind when adding groups.
        text.replace(endpoint, QStringLiteral("\\1") + QString::number(port));
    }
    writeEtc("qel-archive.yaml", text.toStdString());
}

// Reads the file anew on each call, so the result follows a later useFreePorts() or writeEtc().
quint16 RuntimeTree::httpPort() const
{
    const fs::path path = etc() / "qel-archive.yaml";
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    const QRegularExpression endpoint(QStringLiteral("http_server: \\{host: \"[^\"]*\", port: ([0-9]+)"));
    const auto match = endpoint.match(QString::fromStdString(content.str()));
    if (!match.hasMatch()) {
        throw std::runtime_error("no endpoint http_server in " + path.string());
    }
    return static_cast<quint16>(match.captured(1).toUInt());
}

void RuntimeTree::writeTestLogSettings() const
{
    writeEtc("qel-archive.log.ini", testLogSettings());
}

// Both sinks flush after each record, so a waiting test sees it without delay. The file format
// puts the function between severity and message, the console format does not: a piece such as
// "[INFO] Database" can match a console line but not the same record in the file.
std::string RuntimeTree::testLogSettings() const
{
    return "[Core]\nFilter=\"%Channel% = __default\"\n"
           "[Sinks.File]\nDestination=TextFile\nFileName=\"" + logFile().string() + "\"\nAutoFlush=true\n"
           "Filter=\"%Severity% >= DEBUG\"\nFormat=\"[%Severity%] [%Function%] %Message%\"\n"
           "[Sinks.Console]\nDestination=Console\nAutoFlush=true\n"
           "Filter=\"%Severity% >= DEBUG\"\nFormat=\"[%Severity%] %Message%\"\n";
}

fs::path RuntimeTree::logFile() const
{
    return root() / "service.log";
}

std::string RuntimeTree::logText() const
{
    std::ifstream file(logFile(), std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// Writes the same file as writePostgresSettings(), so the later call decides which database the
// service uses.
void RuntimeTree::writeSqliteSettings(const std::string& file) const
{
    writeEtc("qel-archive-db.yaml", "driver: sqlite\nfile: \"" + file + "\"\n");
}

void RuntimeTree::writePostgresSettings(const std::string& host, int port, const std::string& database,
                                        const std::string& user, const std::string& password) const
{
    writeEtc("qel-archive-db.yaml", "driver: postgres\nhost: \"" + host + "\"\nport: " + std::to_string(port)
                                        + "\ndb: \"" + database + "\"\nuser: \"" + user + "\"\npassword: \""
                                        + password + "\"\n");
}

QStringList RuntimeTree::environment() const
{
    // Nothing added for the leak checker: a sanitized service carries its own suppressions, as it must to end as the
    // plain one does.
    return QProcessEnvironment::systemEnvironment().toStringList();
}

ServiceProcess::ServiceProcess(const RuntimeTree& tree)
    : process(std::make_unique<QProcess>())
{
    process->setWorkingDirectory(QString::fromStdString(tree.bin().string()));
    // The environment is taken here, so a variable the test sets after this constructor does not
    // reach the child.
    process->setEnvironment(tree.environment());
    process->setProgram(QString::fromStdString((tree.bin() / "qel-archive").string()));
}

// Waiting after the kill lets the child end before the tree's folder is removed, provided the tree
// was declared before the process.
ServiceProcess::~ServiceProcess()
{
    if (running()) {
        process->kill();
        process->waitForFinished(30000);
    }
}

// From here on the gathered buffers stay empty: the text getters return nothing, and
// waitForError() can end only with the child or the timeout. Read the files instead.
void ServiceProcess::setOutputFiles(const fs::path& outputFile, const fs::path& errorFile)
{
    process->setStandardOutputFile(QString::fromStdString(outputFile.string()));
    process->setStandardErrorFile(QString::fromStdString(errorFile.string()));
    outputInFiles = true;
}

bool ServiceProcess::start(const QStringList& arguments)
{
    // Without clearing, a second start would let waitForError() match text left from the run
    // before.
    output.clear();
    error.clear();
    process->setArguments(arguments);
    process->start();
    return process->waitForStarted(30000);
}

// False means either a failed start, which skips the wait, or a timeout, which leaves the child
// running. True says nothing about the exit code.
bool ServiceProcess::run(const QStringList& arguments, std::chrono::milliseconds timeout)
{
    return start(arguments) && waitForExit(timeout);
}

// Searches everything gathered since start(), so text that came earlier matches at once, and text
// split over two reads is still found.
bool ServiceProcess::waitForError(const QString& text, std::chrono::milliseconds timeout)
{
    const QByteArray piece = text.toUtf8();
    return waitUntil([this, &piece]() { return error.contains(piece); }, timeout);
}

bool ServiceProcess::waitForExit(std::chrono::milliseconds timeout)
{
    return waitUntil([this]() { return !running(); }, timeout);
}

void ServiceProcess::signal(int signalNumber)
{
    // Without a running child the process id is 0, and kill() with 0 would signal the test's own
    // process group.
    if (running()) {
        ::kill(static_cast<pid_t>(process->processId()), signalNumber);
    }
}

bool ServiceProcess::running() const
{
    return process->state() != QProcess::NotRunning;
}

qint64 ServiceProcess::processId() const
{
    return running() ? process->processId() : 0;
}

int ServiceProcess::exitCode() const
{
    if (running() || process->exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    return process->exitCode();
}

QProcess::ExitStatus ServiceProcess::exitStatus() const
{
    return process->exitStatus();
}

// Holds what the waits have gathered so far; output the child wrote after the last wait is not in
// it.
QString ServiceProcess::standardOutput() const
{
    return QString::fromUtf8(output);
}

QString ServiceProcess::standardError() const
{
    return QString::fromUtf8(error);
}

QString ServiceProcess::processError() const
{
    return process->errorString();
}

// Reading empties QProcess's own buffers, so the pieces must be appended here or they are lost.
void ServiceProcess::collect()
{
    if (outputInFiles) {
        return;
    }
    output += process->readAllStandardOutput();
    error += process->readAllStandardError();
}

bool ServiceProcess::waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    // Output may have arrived before this call, and its signal will not come again, so look before
    // waiting.
    collect();
    if (condition()) {
        return true;
    }
    // A child that has ended sends no more signals; the loop would just sit out the timeout.
    if (!running()) {
        return false;
    }
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    const auto check = [this, &condition, &loop]() {
        collect();
        if (condition() || !running()) {
            loop.quit();
        }
    };
    // The loop is the context object of these connections, so they are cut when it is destroyed
    // and no later signal reaches the local variables that check refers to.
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(process.get(), &QProcess::readyReadStandardOutput, &loop, check);
    QObject::connect(process.get(), &QProcess::readyReadStandardError, &loop, check);
    QObject::connect(process.get(), qOverload<int, QProcess::ExitStatus>(&QProcess::finished), &loop, check);
    QObject::connect(process.get(), &QProcess::errorOccurred, &loop, check);
    deadline.start(timeout);
    loop.exec();
    collect();
    // The condition decides, not what ended the loop: text that arrives right at the deadline
    // still counts, and a child that ends without the awaited text gives false.
    return condition();
}

std::vector<std::string> linesWith(const std::string& text, const std::string& piece)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (line.find(piece) != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Counts from 0. As npos is the largest value, lineOf(a) < lineOf(b) also holds when b is missing,
// so a test of order must check b separately.
std::size_t lineOf(const std::string& text, const std::string& piece)
{
    std::istringstream stream(text);
    std::size_t index = 0;
    for (std::string line; std::getline(stream, line); ++index) {
        if (line.find(piece) != std::string::npos) {
            return index;
        }
    }
    return std::string::npos;
}

} // namespace qel::archive::servicetest
