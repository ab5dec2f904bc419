/*
 * Checks that launchArguments turns a raw command line into a string list that drops the program's
 * name and keeps every other argument at its position.
 */
#include "runner/launch_arguments.h"

#include <gtest/gtest.h>
#include <vector>

#include "support/test_support.h"

using namespace pavlune;

namespace {

struct ArgumentsCase {
    // Becomes the suffix of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::vector<const char*> argv;  // the program's name first
    QStringList arguments;
};

class LaunchArgumentsTest : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(LaunchArgumentsTest, KeepsEveryArgumentInItsPlace) {
    const auto& argv = GetParam().argv;
    // The vector has no closing null pointer, so the count, which includes the program's name, is
    // the only bound.
    EXPECT_EQ(launchArguments(int(argv.size()), argv.data()), GetParam().arguments);
}

// In the last case "ok" is followed by two bytes of a three-byte character: the whole argument
// becomes empty, not just its tail.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, LaunchArgumentsTest,
    ::testing::Values(ArgumentsCase{"none", {"pavlune"}, {}},
                      ArgumentsCase{"blankInside", {"pavlune", "a", "b c", "d"}, {"a", "b c", "d"}},
                      // Qt's own options reach the application too
                      ArgumentsCase{"qtOption", {"pavlune", "-reverse", "-platform", "x"}, {"-reverse", "-platform", "x"}},
                      ArgumentsCase{"unicode", {"pavlune", "\xe4\xbd\xa0\xe5\xa5\xbd"}, {QString::fromUtf8("你好")}},
                      // not UTF-8: an empty text, the next one keeps its place
                      ArgumentsCase{"invalid", {"pavlune", "\xff\xfe", "next"}, {"", "next"}},
                      ArgumentsCase{"cutSequence", {"pavlune", "ok\xe4\xbd", ""}, {"", ""}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
