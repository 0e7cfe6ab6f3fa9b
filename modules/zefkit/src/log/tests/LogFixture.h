#pragma once

#include <memory>
#include <string>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "CaptureSink.h"
#include "log/Log2.h"

namespace appkit::logger::test {

// Each test starts from a core without sinks and filter and a fresh temporary folder.
class LogFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Path of a file in the temporary folder.
    std::string pathOf(const std::string& fileName) const;
    // Writes the ini text into a file of the temporary folder and returns the file's path.
    std::string writeSettings(const std::string& ini) const;
    // Configures the log from the ini text, read from a file as the service does.
    void configure(const std::string& ini);

    QTemporaryDir folder_;
    std::unique_ptr<Log2> log_;
};

// A channel name no other test of this process uses, since the limiter keeps every key.
std::string uniqueChannel(const std::string& prefix);

} // namespace appkit::logger::test
