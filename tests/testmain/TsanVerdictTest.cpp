// The ThreadSanitizer gate's verdict (scripts/tsan-verdict.py) on reports of each kind it tells apart.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tsanverdicttest {

namespace {

const std::string separator = "==================\n";

// Frames as the sanitizer writes them.
const std::string interceptor
    = "    #0 memmove ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors.inc:810 "
      "(libtsan.so.2+0x5dc76)\n";
const std::string qtFrame = "    #1 <null> <null> (libQt5Core.so.5+0x2b3d16)\n";
const std::string qtEventFrame = "    #2 QObject::event(QEvent*) <null> (libQt5Core.so.5+0x2dd72f)\n";
const std::string boostLogFrame
    = "    #1 boost::log::v2_mt_posix::core::push_record_move(boost::log::v2_mt_posix::record&) <null> "
      "(libboost_log.so.1.74.0+0x43852)\n";
const std::string boostHeaderFrame
    = "    #0 boost::log::v2_mt_posix::attributes::mutable_constant<std::string>::impl::set(std::string const&) "
      "/usr/include/boost/log/attributes/mutable_constant.hpp:257 (tests+0x2d021d)\n";
const std::string stdHeaderFrame
    = "    #0 std::__cxx11::basic_string<char>::_M_data() const /usr/include/c++/12/bits/basic_string.h:234 "
      "(tests+0x2647ca)\n";
const std::string qtHeaderFrame
    = "    #0 QString::QString(QString const&) /usr/include/x86_64-linux-gnu/qt5/QtCore/qstring.h:1093 "
      "(tests+0x16fa52)\n";
const std::string libcFrame = "    #1 <null> <null> (libc.so.6+0x27249)\n";

std::string projectFrame(const std::string& function, const std::string& file)
{
    return "    #1 " + function + " " + file + ":100 (tests+0x2d021d)\n";
}

std::string report(const std::string& first, const std::string& previous)
{
    return "WARNING: ThreadSanitizer: data race (pid=26640)\n"
           "  Write of size 8 at 0x7b0c00005740 by thread T53 (mutexes: write M458):\n"
           + first
           + "\n  Previous read of size 8 at 0x7b0c00005740 by thread T55:\n" + previous
           + "\n  Location is heap block of size 120 at 0x7b2000006000 allocated by main thread:\n"
             "    #0 malloc ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:647 (libtsan.so.2+0x3ebb8)\n"
           + projectFrame("allocatedHere()", QEL_SOURCE_DIR "/src/Allocating.cpp")
           + "\n  Thread T53 'QThread' (tid=5496, running) created by main thread at:\n"
             "    #0 pthread_create ../../../../src/libsanitizer/tsan/tsan_interceptors_posix.cpp:1001 "
             "(libtsan.so.2+0x5e686)\n"
           + projectFrame("startedHere()", QEL_SOURCE_DIR "/modules/Starting.cpp")
           + "\nSUMMARY: ThreadSanitizer: data race somewhere\n";
}

struct VerdictRun
{
    int status = -1;
    std::string output;
};

VerdictRun verdict(const std::vector<std::string>& reports, const QStringList& options = {})
{
    QTemporaryDir folder;
    EXPECT_TRUE(folder.isValid());
    QFile file(folder.filePath(QStringLiteral("report.1234")));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    for (const auto& text : reports) {
        file.write((separator + text + separator).c_str());
    }
    file.close();
    QProcess process;
    process.start(QStringLiteral("python3"), QStringList{QStringLiteral(QEL_SOURCE_DIR "/scripts/tsan-verdict.py")}
                                                 + options + QStringList{folder.path()});
    EXPECT_TRUE(process.waitForFinished(60000));
    VerdictRun run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = process.readAllStandardOutput().toStdString();
    return run;
}

std::string lastLine(const std::string& output)
{
    const auto end = output.find_last_not_of('\n');
    const auto begin = output.rfind('\n', end);
    return output.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1) + 1);
}

struct Case
{
    const char* name;
    std::string first;
    std::string previous;
    int own;
    int other;
    int excused;
};

class TsanVerdictTest : public ::testing::TestWithParam<Case>
{
};

} // namespace

TEST_P(TsanVerdictTest, CountsWhereTheInnermostFramesLie)
{
    const Case& c = GetParam();
    const VerdictRun run = verdict({report(c.first, c.previous)});
    EXPECT_EQ(lastLine(run.output), "ThreadSanitizer: " + std::to_string(c.own) + " report(s) of the project's own code, "
                                        + std::to_string(c.other) + " of other code or stacks not restored, "
                                        + std::to_string(c.excused) + " inside Qt, GLib or Boost.Log")
        << run.output;
    EXPECT_EQ(run.status, c.own + c.other > 0 ? 1 : 0) << run.output;
    // A counted report is printed whole, an excused one by its summary.
    EXPECT_EQ(run.output.find("Previous read of size 8") != std::string::npos, c.own + c.other > 0) << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Reports, TsanVerdictTest,
    ::testing::Values(
        // The logger's race: Boost.Log's header code runs inside the project's statement, the other access is in
        // Boost.Log's library.
        Case{"ProjectBehindBoostHeaders",
             boostHeaderFrame + projectFrame("appkit::logger::Statement()", QEL_SOURCE_DIR "/modules/zefkit/src/log/Logger.cpp"),
             interceptor + boostLogFrame, 1, 0, 0},
        // Both accesses of a project's thread made from event loops: Qt's frames further out do not excuse it.
        Case{"ProjectUnderQtEventLoops",
             stdHeaderFrame + projectFrame("http::Call::deliver()", QEL_SOURCE_DIR "/modules/qel-kit/src/httpconnector/Call.cpp") + qtEventFrame,
             projectFrame("lambda::operator()", QEL_SOURCE_DIR "/tests/testsupport/LogCapture.cpp") + qtEventFrame, 1, 0, 0},
        // Code that moc generated into the build tree is the project's.
        Case{"GeneratedCode", interceptor + qtFrame,
             projectFrame("http::WebSocketServer::clientDisconnected(QString)",
                          "modules/qel-kit/src/httpconnector/autogen/moc_WebSocketServer.cpp"),
             1, 0, 0},
        // The sources that the build's batches include are named relative to the build tree.
        Case{"BatchedSource", projectFrame("qel::archive::db::DbSettings::DbSettings()", "../../src/archivecore/db/DbSettings.cpp"),
             interceptor + qtFrame, 1, 0, 0},
        // Both in Qt, the one behind the sanitizer's interceptor and the other in Qt's inline code.
        Case{"BothInsideQt", interceptor + qtFrame, qtHeaderFrame + qtEventFrame, 0, 0, 1},
        Case{"QtAgainstBoostLog", interceptor + qtFrame, interceptor + boostLogFrame, 0, 0, 1},
        // The tests' marks for the checker run inside Qt's calls and are the checker's, like its interceptors.
        Case{"MarksInsideQt",
             interceptor + projectFrame("operator new(unsigned long)", QEL_SOURCE_DIR "/tests/testmain/TsanQtEvents.cpp")
                 + qtFrame,
             qtHeaderFrame + qtEventFrame, 0, 0, 1},
        // A stack that the sanitizer could not restore proves nothing (the block is the project's here).
        Case{"StackNotRestored", interceptor + qtFrame, "    [failed to restore the stack]\n", 0, 1, 0},
        // Other libraries are not excused.
        Case{"CLibraryAgainstQt", interceptor + libcFrame, interceptor + qtFrame, 0, 1, 0},
        // A file of the source tree outside its code folders (a build tree inside it) is not the project's code.
        Case{"OutsideTheCodeFolders",
             projectFrame("generated()", QEL_SOURCE_DIR "/build/elsewhere/Generated.cpp"), interceptor + qtFrame, 0,
             1, 0}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A report whose stack stands right under its warning, as that of an unlock or of a lock order.
TEST(TsanVerdict, CountsTheStackUnderTheWarning)
{
    const std::string unlock
        = "WARNING: ThreadSanitizer: unlock of an unlocked mutex (or by a wrong thread) (pid=10275)\n"
          "    #0 pthread_mutex_unlock ../../../../src/libsanitizer/sanitizer_common/sanitizer_common_interceptors.inc:4338 "
          "(libtsan.so.2+0x439f1)\n"
          + stdHeaderFrame
          + projectFrame("qel::db::LockDatabase::~LockDatabase()", QEL_SOURCE_DIR "/src/core/db/qtbase/LockDatabase.cpp")
          + "\n  Location is global 'g_mutex' of size 40 at 0x56032d4014a0 (tests+0x3f84a0)\n"
            "\nSUMMARY: ThreadSanitizer: unlock of an unlocked mutex (or by a wrong thread)\n";
    const VerdictRun run = verdict({unlock});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("project access in qel::db::LockDatabase::~LockDatabase()"), std::string::npos)
        << run.output;
}

// On memory that Qt allocated for itself, a stack not restored beside an access inside Qt is Qt's.
TEST(TsanVerdict, StackNotRestoredOnQtsOwnMemoryIsQts)
{
    std::string text = report(interceptor + qtFrame, "    [failed to restore the stack]\n");
    const std::string allocatedByProject = projectFrame("allocatedHere()", QEL_SOURCE_DIR "/src/Allocating.cpp");
    const std::size_t at = text.find(allocatedByProject);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, allocatedByProject.size(),
                 "    #1 QArrayData::allocate(unsigned long, unsigned long, unsigned long) <null> (libQt5Core.so.5+0xd6ed1)\n"
                     + projectFrame("http::WebSocketServer::broadcast()", QEL_SOURCE_DIR "/modules/WebSocketServer.cpp"));
    const VerdictRun run = verdict({text});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(lastLine(run.output), "ThreadSanitizer: 0 report(s) of the project's own code, 0 of other code or stacks "
                                    "not restored, 1 inside Qt, GLib or Boost.Log");
}

TEST(TsanVerdict, NoReportsPass)
{
    const VerdictRun run = verdict({});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(lastLine(run.output), "ThreadSanitizer: 0 report(s) of the project's own code, 0 of other code or stacks "
                                    "not restored, 0 inside Qt, GLib or Boost.Log");
}

TEST(TsanVerdict, PlantedRacesMustEachBeCounted)
{
    const std::vector<std::string> reports{
        report(projectFrame("tsanplanted::writeOnThread()", QEL_SOURCE_DIR "/tests/testmain/TsanPlantedRaces.cpp"),
               projectFrame("tsanplanted::readOnTimer()", QEL_SOURCE_DIR "/tests/testmain/TsanPlantedRaces.cpp")
                   + qtEventFrame),
        report(interceptor + qtFrame, qtHeaderFrame + qtEventFrame)};
    const QStringList expectBoth{QStringLiteral("--expect"), QStringLiteral("tsanplanted::readOnTimer"),
                                 QStringLiteral("--expect"), QStringLiteral("tsanplanted::readAfterUnreceivedSignal")};

    const VerdictRun found = verdict(reports, {QStringLiteral("--expect"), QStringLiteral("tsanplanted::readOnTimer")});
    EXPECT_EQ(found.status, 0) << found.output;
    EXPECT_NE(found.output.find("Planted race tsanplanted::readOnTimer: counted"), std::string::npos) << found.output;

    const VerdictRun missing = verdict(reports, expectBoth);
    EXPECT_EQ(missing.status, 1) << missing.output;
    EXPECT_NE(missing.output.find("Planted race tsanplanted::readAfterUnreceivedSignal: NOT counted"),
              std::string::npos)
        << missing.output;

    // A name that is only a prefix of the function's does not count.
    const VerdictRun prefix = verdict(reports, {QStringLiteral("--expect"), QStringLiteral("tsanplanted::read")});
    EXPECT_EQ(prefix.status, 1) << prefix.output;
}

} // namespace tsanverdicttest
