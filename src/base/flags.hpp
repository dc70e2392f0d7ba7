// Command-line flags as Go's flag package reads them, because the agent's commands are called by the
// desktop client and by scripts in that form: "-server=x", "-server x", "--server=x", bool flags as "-b" or
// "-b=false", parsing stops at the first non-flag argument or after "--". A bad flag prints the problem
// and the usage to the error stream and ends with status 2; -h or -help prints the usage and ends with 0.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/context.hpp"

namespace vorn {

class FlagSet {
  public:
    explicit FlagSet(std::string name) : name_(std::move(name)) {}

    // Each registration returns a reference to the value, valid for the FlagSet's lifetime.
    std::string& String(std::string name, std::string def, std::string help);
    Duration& DurationFlag(std::string name, Duration def, std::string help);
    bool& Bool(std::string name, bool def, std::string help);
    long long& Int(std::string name, long long def, std::string help);

    enum class Outcome { Ok, Help, Error };
    // Parses `args` (without the command word). On Help the usage, and on Error the problem and the usage,
    // are written to `err`.
    Outcome Parse(const std::vector<std::string>& args, std::ostream& err);
    // Parse, giving the status a command ends with: nullopt to go on, 0 after Help, 2 after Error.
    [[nodiscard]] std::optional<int> ParseForExit(const std::vector<std::string>& args, std::ostream& err);
    // Parse, and end the process with status 0 on Help and 2 on Error.
    void ParseOrExit(const std::vector<std::string>& args);

    // Arguments left after the flags.
    [[nodiscard]] const std::vector<std::string>& Args() const noexcept { return rest_; }
    // "Usage of <name>:" and one entry per flag, sorted by name, in Go's layout.
    void PrintUsage(std::ostream& out) const;

  private:
    struct Flag {
        std::string help;
        std::string defText;  // default as printed in the usage
        std::variant<std::string, Duration, bool, long long> value;
    };
    std::string name_;
    std::map<std::string, Flag> flags_;
    std::vector<std::string> rest_;
};

}  // namespace vorn
