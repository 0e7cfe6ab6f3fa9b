/*
 * Checks that gstInit initialises GStreamer and leaves in argv the arguments that GStreamer does
 * not take. Each row gives the arguments before and after the call. A child process makes the call
 * and compares, and its exit code carries the result back to the parent, which expects 0.
 */
#include "core/gst/GstInit.h"

#include <gst/gst.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace gst_init_test {
namespace {

struct ArgumentsCase
{
    const char* name;
    std::vector<std::string> given;
    std::vector<std::string> left;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ArgumentsCase.
void PrintTo(const ArgumentsCase& c, std::ostream* os)
{
    *os << c.name;
}

// Exit code 0 when GStreamer is initialised and exactly the expected arguments are left, in order.
int initialiseAndCompare(const ArgumentsCase& c)
{
    // A writable copy, since argv needs char* and the case is const. The pointers taken below stay
    // valid because storage is not resized afterwards.
    std::vector<std::string> storage = c.given;
    std::vector<char*> argv;
    for (auto& argument : storage) {
        argv.push_back(argument.data());
    }
    // The closing null follows the convention of main's argv; argc comes from storage and so does
    // not count it.
    argv.push_back(nullptr);
    int argc = static_cast<int>(storage.size());
    zef::gst::gstInit(argc, argv.data());
    // The sizes are compared first, which keeps the index into c.left within range in the loop
    // below.
    if (!gst_is_initialized() || argc != static_cast<int>(c.left.size())) {
        return 1;
    }
    for (int i = 0; i < argc; ++i) {
        if (c.left[static_cast<std::size_t>(i)] != argv[static_cast<std::size_t>(i)]) {
            return 2;
        }
    }
    return 0;
}

class GstInitTest : public ::testing::TestWithParam<ArgumentsCase>
{
};

// GStreamer is initialised once per process, so each case runs in a child of its own.
TEST_P(GstInitTest, TakesGStreamerOptionsOutOfTheArguments)
{
    // This style runs the test binary anew for the child, so nothing initialised in the parent is
    // carried over.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(initialiseAndCompare(GetParam())), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, GstInitTest,
    ::testing::Values(ArgumentsCase{"ProgramOnly", {"qel-archive"}, {"qel-archive"}},
                      ArgumentsCase{"OwnOptionsStay", {"qel-archive", "--version"}, {"qel-archive", "--version"}},
                      ArgumentsCase{"GStreamerOptionRemoved",
                                    {"qel-archive", "--gst-debug-no-color", "--help"},
                                    {"qel-archive", "--help"}},
                      ArgumentsCase{"GStreamerOptionsAmongOthers",
                                    {"qel-archive", "a", "--gst-debug-level=2", "b", "--gst-debug-no-color"},
                                    {"qel-archive", "a", "b"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace gst_init_test
