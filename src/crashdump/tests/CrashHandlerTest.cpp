/*
 * Lets child processes crash and checks from outside how each one ended and what dump it left. The
 * signal cases fork the test process, while the stack overflow cases start a separate program.
 * Parent and child meet only in a temporary folder, plus the child's error output in the overflow
 * cases. The handler is installed in the children alone, so the parent keeps its own signal
 * behaviour and each child starts with init not yet called.
 */
#include "crashdump/CrashHandler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

namespace crashdump::tests {
namespace crash_handler_test {

// Runs the body in a child process and gives how it ended: the signal that ended it, or -1.
int endingSignalOfChild(const std::function<void()>& body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        // A body that returns leads to _exit, which skips static destructors and exit handlers.
        // The caller's QTemporaryDir is not destroyed in the child either, so the folder is still
        // there for the parent to look at.
        body();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The signal number means something only if a signal ended the child; a normal exit gives -1.
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

QStringList dumps(const QString& folder)
{
    return QDir(folder).entryList({"*.dmp"}, QDir::Files);
}

QString readDump(const QString& folder, const QString& name)
{
    QFile file(QDir(folder).filePath(name));
    // A failed open is recorded without ending the test; the text is then empty, so the callers'
    // content checks fail too.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll());
}

// One way to crash. The name becomes part of the test's name, so it may hold only letters, digits
// and underscores.
struct CrashCase
{
    const char* name;
    int signal;
    std::function<void()> crash;
    const char* signalLine;
};

class CrashHandlerCrash : public ::testing::TestWithParam<CrashCase>
{
};

TEST_P(CrashHandlerCrash, ProcessEndsByItsSignalLeavingOneOwnerOnlyDump)
{
    QTemporaryDir folder;
    QTemporaryDir other;
    const CrashCase& crash = GetParam();

    const int ended = endingSignalOfChild([&]() {
        CrashHandler::instance().init(folder.path().toStdString());
        // A second folder changes nothing.
        CrashHandler::instance().init(other.path().toStdString());
        crash.crash();
    });

    // Holds only because the handler restores the default action and raises the signal again; a
    // handler that exited by itself would give -1.
    EXPECT_EQ(ended, crash.signal);
    const QStringList found = dumps(folder.path());
    ASSERT_EQ(found.size(), 1) << found.join(", ").toStdString();
    EXPECT_TRUE(dumps(other.path()).isEmpty());
    // exactMatch has to cover the whole name: a lowercase UUID without braces, then ".dmp".
    EXPECT_TRUE(QRegExp("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\.dmp").exactMatch(found[0]))
        << found[0].toStdString();
    const QFileInfo info(QDir(folder.path()).filePath(found[0]));
    // The mask picks the read and write bits of group and others; all must be clear, as mode 0600
    // leaves them.
    EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
    const QString text = readDump(folder.path(), found[0]);
    // The expected text holds the start of the version built into the handler, so the two have to
    // change together.
    EXPECT_TRUE(text.startsWith("qel-archive crash dump\nVersion: 0.12.2-")) << text.left(200).toStdString();
    EXPECT_TRUE(text.contains(crash.signalLine)) << text.left(400).toStdString();
    for (const char* line : {"\nCode: ", "\nAddress: 0x", "\nPid: ", "\nThread: ", "\nTime: ", "\nBacktrace:\n"}) {
        EXPECT_TRUE(text.contains(line)) << line;
    }
    // At least one frame line between the backtrace and the memory map.
    const int backtrace = text.indexOf("Backtrace:\n");
    const int maps = text.indexOf("Maps:\n");
    ASSERT_GT(maps, backtrace);
    // sizeof counts the ending zero, so it is 12 and the distance must exceed 16. The heading
    // itself takes 11 characters, which leaves at least 6 for frame text.
    EXPECT_GT(maps - backtrace, static_cast<int>(sizeof("Backtrace:\n")) + 4);
    EXPECT_TRUE(text.mid(maps).contains("r-xp")) << "the memory map follows";
}

// The expected lines hold the signal numbers of common Linux platforms, such as 7 for SIGBUS,
// which differ on some other systems.
INSTANTIATE_TEST_SUITE_P(
    Crashes, CrashHandlerCrash,
    ::testing::Values(CrashCase{"Segfault", SIGSEGV, [] { ::raise(SIGSEGV); }, "Signal: 11 (SIGSEGV)"},
                      CrashCase{"Abort", SIGABRT, [] { std::abort(); }, "Signal: 6 (SIGABRT)"},
                      CrashCase{"FloatingPoint", SIGFPE, [] { ::raise(SIGFPE); }, "Signal: 8 (SIGFPE)"},
                      CrashCase{"Bus", SIGBUS, [] { ::raise(SIGBUS); }, "Signal: 7 (SIGBUS)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CrashHandler, RequestedDumpIsWrittenUnderANewNameAndTheProcessGoesOn)
{
    QTemporaryDir folder;
    const int ended = endingSignalOfChild([&]() {
        CrashHandler::instance().init(folder.path().toStdString());
        CrashHandler::instance().writeMinidump();
        CrashHandler::instance().writeMinidump();
    });

    EXPECT_EQ(ended, -1);
    const QStringList found = dumps(folder.path());
    // Two calls leave two files, so the second request did not reuse the first one's name.
    ASSERT_EQ(found.size(), 2);
    EXPECT_TRUE(readDump(folder.path(), found[0]).contains("Signal: 0 (requested)"));
}

TEST(CrashHandler, RequestedDumpBeforeInitWritesNothing)
{
    QTemporaryDir folder;
    const int ended = endingSignalOfChild([&]() { CrashHandler::instance().writeMinidump(); });
    EXPECT_EQ(ended, -1);
    EXPECT_TRUE(dumps(folder.path()).isEmpty());
}

// A stack overflow leaves the handler no stack of the thread to run on: every thread needs an alternate
// one. The sanitizers give their threads one of their own, so the child runs without it.
class CrashHandlerStackOverflow : public ::testing::TestWithParam<const char*>
{
};

TEST_P(CrashHandlerStackOverflow, OnAnyThreadLeavesADump)
{
    QTemporaryDir folder;
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString sanitizer = environment.value("ASAN_OPTIONS");
    // The caller's options are kept and these are appended after a colon, since a later option
    // overrides an earlier one of the same name.
    environment.insert("ASAN_OPTIONS", (sanitizer.isEmpty() ? QString() : sanitizer + ":")
                                           + "use_sigaltstack=0:detect_leaks=0:abort_on_error=0");
    child.setProcessEnvironment(environment);
    child.start(QEL_STACK_OVERFLOW_CHILD, {folder.path(), GetParam()});
    ASSERT_TRUE(child.waitForFinished(60000)) << child.errorString().toStdString();
    const QString error = QString::fromUtf8(child.readAllStandardError());

    // CrashExit means that a signal ended the child; had the overflow not happened, main would
    // have returned and the exit been normal.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << error.toStdString();
    EXPECT_TRUE(error.contains("alternate stack: yes")) << error.toStdString();
    const QStringList found = dumps(folder.path());
    ASSERT_EQ(found.size(), 1) << error.toStdString();
    EXPECT_TRUE(readDump(folder.path(), found[0]).contains("Signal: 11 (SIGSEGV)"));
}

// The values are the thread kinds the child compares its second argument with, and they serve as
// test names too.
INSTANTIATE_TEST_SUITE_P(Threads, CrashHandlerStackOverflow, ::testing::Values("main", "std", "qthread", "pool"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace crash_handler_test
} // namespace crashdump::tests
