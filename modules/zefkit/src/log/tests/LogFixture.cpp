/*
 * Gives each test an empty logging core and builds the log from ini text. SetUp also registers the
 * capture destination and empties the capture, which outlives single tests; configure relies on
 * that registration.
 */
#include "LogFixture.h"

#include <atomic>
#include <fstream>

#include <boost/log/core/core.hpp>

namespace appkit::logger::test {

void LogFixture::SetUp()
{
    ASSERT_TRUE(folder_.isValid());
    boost::log::core::get()->remove_all_sinks();
    boost::log::core::get()->reset_filter();
    registerCaptureSink();
    clearCapturedRecords();
}

void LogFixture::TearDown()
{
    log_.reset();
    boost::log::core::get()->remove_all_sinks();
    boost::log::core::get()->reset_filter();
}

std::string LogFixture::pathOf(const std::string& fileName) const
{
    return folder_.filePath(QString::fromStdString(fileName)).toStdString();
}

std::string LogFixture::writeSettings(const std::string& ini) const
{
    const std::string path = pathOf("test.log.ini");
    std::ofstream file(path, std::ios::trunc);
    // The stream's destructor flushes and closes the file on return, so the text is complete
    // before a caller opens the path.
    file << ini;
    return path;
}

void LogFixture::configure(const std::string& ini)
{
    log_ = std::make_unique<Log2>(writeSettings(ini));
}

std::string uniqueChannel(const std::string& prefix)
{
    static std::atomic<int> counter{0};
    return prefix + "-" + std::to_string(++counter);
}

} // namespace appkit::logger::test
