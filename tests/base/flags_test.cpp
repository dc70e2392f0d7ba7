/*
 * Checks a command-line parser that follows Go's flag package in syntax, messages and usage text.
 * Defining a flag on a FlagSet returns a reference to its value; Parse later writes through that
 * storage and leaves the remaining arguments in Args. Most tests share a fixture with one set of
 * flags and an error stream, and the last ones build their own sets.
 */
#include "base/flags.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace vorn {
namespace {

using namespace std::chrono_literals;

// The usage Go's flag package prints for the fixture's flags. A back-quoted word in a help text names the
// value and loses its quotes; a one-letter bool flag keeps its help on the same line.
constexpr const char* kUsage =
    "Usage of collect:\n"
    "  -mode string\n"
    "    \twhat to collect (default \"full \\\"all\\\"\")\n"
    "  -once\n"
    "    \tcollect once and exit (default true)\n"
    "  -retries int\n"
    "    \tattempts before giving up (default 3)\n"
    "  -server string\n"
    "    \tmonitoring server address\n"
    "  -since duration\n"
    "    \thow far back to read events\n"
    "    \tfrom the journal (default 24h0m0s)\n"
    "  -timeout limit\n"
    "    \twait at most this limit long\n"
    "  -v\tverbose output\n"
    "  -wait duration\n"
    "    \tpause between runs\n";

// The other members are bound to references that fs returns, so fs must stay declared first:
// members are initialised in declaration order. gtest builds a new fixture for each test, so
// parsed values do not carry over.
class Flags : public ::testing::Test {
  protected:
    FlagSet fs{"collect"};
    std::string& server = fs.String("server", "", "monitoring server address");
    std::string& mode = fs.String("mode", "full \"all\"", "what to collect");
    Duration& since = fs.DurationFlag("since", 24h, "how far back to read events\nfrom the journal");
    Duration& wait = fs.DurationFlag("wait", 0s, "pause between runs");
    bool& verbose = fs.Bool("v", false, "verbose output");
    bool& once = fs.Bool("once", true, "collect once and exit");
    long long& retries = fs.Int("retries", 3, "attempts before giving up");
    std::string& timeout = fs.String("timeout", "", "wait at most this `limit` long");
    std::ostringstream err;
};

TEST_F(Flags, UsageLayoutIsGos) {
    std::ostringstream out;
    // The usage lists flags by name and not in the order of definition. Defaults that are empty,
    // zero or false are left out, as for server, wait and v.
    fs.PrintUsage(out);
    EXPECT_EQ(out.str(), kUsage);
}

TEST_F(Flags, ParsesTheThreeSyntaxesAndStopsAtFirstArgument) {
    // One dash or two mean the same, and a value follows either "=" or as the next argument. The
    // first argument that is not a flag ends the parsing.
    ASSERT_EQ(
        fs.Parse({"-server=https://a", "-mode", "min", "--since=1h30m", "-v", "rest", "-once=false"}, err),
        FlagSet::Outcome::Ok);
    EXPECT_EQ(server, "https://a");
    EXPECT_EQ(mode, "min");
    EXPECT_EQ(since, 90min);
    EXPECT_TRUE(verbose);
    EXPECT_TRUE(once);  // after "rest", not parsed
    EXPECT_EQ(fs.Args(), (std::vector<std::string>{"rest", "-once=false"}));
    EXPECT_EQ(err.str(), "");
}

TEST_F(Flags, ValueForms) {
    ASSERT_EQ(fs.Parse({"--server", "-v", "-once=0", "-retries", "-0x10", "-mode=", "-wait=2m"}, err),
              FlagSet::Outcome::Ok);
    EXPECT_EQ(server, "-v");  // a value is taken even when it looks like a flag
    EXPECT_FALSE(verbose);
    EXPECT_FALSE(once);
    // The 0x prefix selects base 16, and the sign goes in front of it.
    EXPECT_EQ(retries, -16);
    // Nothing after "=" is still a value: it replaces the default with an empty text.
    EXPECT_EQ(mode, "");
    EXPECT_EQ(wait, 2min);
    EXPECT_TRUE(fs.Args().empty());
}

TEST_F(Flags, BoolTakesNoSeparateArgument) {
    // A bool flag takes a value only through "=". Here "false" is therefore the first plain
    // argument, and "-once" after it is no longer read as a flag.
    ASSERT_EQ(fs.Parse({"-v", "false", "-once"}, err), FlagSet::Outcome::Ok);
    EXPECT_TRUE(verbose);
    EXPECT_EQ(fs.Args(), (std::vector<std::string>{"false", "-once"}));
}

TEST_F(Flags, DoubleDashAndLoneDashEndTheFlags) {
    ASSERT_EQ(fs.Parse({"-v", "--", "-once=false"}, err), FlagSet::Outcome::Ok);
    EXPECT_EQ(fs.Args(), (std::vector<std::string>{"-once=false"}));
    EXPECT_TRUE(once);
    // "--" is dropped from the arguments, while a lone "-" is kept as the first of them. The
    // second Parse replaces the Args of the first.
    ASSERT_EQ(fs.Parse({"-", "-v"}, err), FlagSet::Outcome::Ok);
    EXPECT_EQ(fs.Args(), (std::vector<std::string>{"-", "-v"}));
}

// The message names the flag with one dash however it was typed, so "--nope=1" is reported as
// -nope. That case sets -v before it fails, yet the same usage text is expected: it shows the
// defined defaults and not the current values.
TEST_F(Flags, ErrorsPrintGoMessageThenUsage) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"-x"}, "flag provided but not defined: -x"},
        {{"-v", "--nope=1"}, "flag provided but not defined: -nope"},
        {{"-since", "abc"}, R"(invalid value "abc" for flag -since: parse error)"},
        {{"-since=1d"}, R"(invalid value "1d" for flag -since: parse error)"},
        {{"-server"}, "flag needs an argument: -server"},
        {{"---x"}, "bad flag syntax: ---x"},
        {{"-=x"}, "bad flag syntax: -=x"},
        {{"-v=maybe"}, R"(invalid boolean value "maybe" for -v: parse error)"},
        {{"-retries", "three"}, R"(invalid value "three" for flag -retries: parse error)"},
        {{"-retries=1_"}, R"(invalid value "1_" for flag -retries: parse error)"},
        {{"-retries=9223372036854775808"},
         R"(invalid value "9223372036854775808" for flag -retries: value out of range)"},
        {{"-retries", "09"}, R"(invalid value "09" for flag -retries: parse error)"},  // octal
        {{"-retries", "\t"}, R"(invalid value "\t" for flag -retries: parse error)"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        FlagSet::Outcome got = fs.Parse(c.args, out);
        EXPECT_EQ(got, FlagSet::Outcome::Error) << c.message;
        EXPECT_EQ(out.str(), std::string(c.message) + "\n" + kUsage);
    }
}

TEST_F(Flags, HelpPrintsUsage) {
    // Neither h nor help is defined in the fixture, so both ask for help and do not count as
    // unknown flags.
    for (const char* arg : {"-h", "-help", "--help", "--h"}) {
        std::ostringstream out;
        EXPECT_EQ(fs.Parse({arg, "-v"}, out), FlagSet::Outcome::Help) << arg;
        EXPECT_EQ(out.str(), kUsage) << arg;
        // Parsing stops at the help flag, so the "-v" after it has no effect.
        EXPECT_FALSE(verbose);
    }
}

TEST(FlagSet, GoUsageForStringAndDurationFlags) {
    FlagSet fs("provision");
    fs.String("server", "", "server address");
    fs.String("code", "ABC-123", "enrollment code");
    fs.DurationFlag("since", 24h, "look back");
    std::ostringstream out;
    EXPECT_EQ(fs.Parse({"-help"}, out), FlagSet::Outcome::Help);
    EXPECT_EQ(out.str(),
              "Usage of provision:\n"
              "  -code string\n"
              "    \tenrollment code (default \"ABC-123\")\n"
              "  -server string\n"
              "    \tserver address\n"
              "  -since duration\n"
              "    \tlook back (default 24h0m0s)\n");
}

TEST(FlagSet, DefinedHFlagIsNotHelp) {
    FlagSet fs("x");
    bool& h = fs.Bool("h", false, "hosts");
    std::ostringstream out;
    // Once a flag named h is defined, "-h" sets it like any other and prints nothing.
    EXPECT_EQ(fs.Parse({"-h"}, out), FlagSet::Outcome::Ok);
    EXPECT_TRUE(h);
    EXPECT_EQ(out.str(), "");
    // The unnamed set's usage starts with a bare "Usage:".
    std::ostringstream usage;
    FlagSet("").PrintUsage(usage);
    EXPECT_EQ(usage.str(), "Usage:\n");
}

TEST(FlagSetDeathTest, ParseOrExitStatus) {
    FlagSet fs("collect");
    fs.String("server", "", "monitoring server address");
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program, and
    // matches the text against the child's standard error. Wrong usage ends with status 2, a
    // request for help with 0.
    EXPECT_EXIT(fs.ParseOrExit({"-x"}), ::testing::ExitedWithCode(2),
                "flag provided but not defined: -x\nUsage of collect:\n  -server string\n");
    EXPECT_EXIT(fs.ParseOrExit({"-h"}), ::testing::ExitedWithCode(0), "Usage of collect:");
    // Valid arguments make the call return, so it can run in the test process itself.
    fs.ParseOrExit({"-server", "a", "b"});
    EXPECT_EQ(fs.Args(), std::vector<std::string>{"b"});
}

}  // namespace
}  // namespace vorn
