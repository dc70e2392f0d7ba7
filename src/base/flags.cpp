// Written by hand because the accepted syntaxes, the messages and the usage layout must be those of Go's
// flag package (the callers and their scripts depend on them); no C++ library parses flags that way.
#include "base/flags.hpp"

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>

#include "base/duration.hpp"
#include "base/text.hpp"

namespace vorn {
namespace {

// Go's strconv.ParseBool.
std::optional<bool> ParseBool(std::string_view s) {
    // The match is exact, so "yes", "tRUE" and the empty text of "-b=" give nullopt, which Parse
    // reports as an invalid boolean.
    if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
    if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
    return std::nullopt;
}

// Go's strconv.ParseInt(s, 0, 64): optional sign, then 0x/0o/0b or a leading 0 for octal, underscores
// allowed between digits. Gives the value, or Go's flag error text: "parse error" or "value out of range".
std::variant<long long, const char*> ParseInt(std::string_view s) {
    constexpr const char* kSyntax = "parse error";
    constexpr const char* kRange = "value out of range";
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return kSyntax;
    unsigned base = 10;
    bool prefixed = false;
    if (s[0] == '0' && s.size() > 1) {
        // Setting bit 0x20 folds an upper-case letter to lower case, so "0X1F" is read like
        // "0x1f".
        const char p = static_cast<char>(s[1] | 0x20);
        if (p == 'x' || p == 'o' || p == 'b') {
            base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
            prefixed = true;
            s.remove_prefix(2);
        } else {
            // The leading 0 stays in the text and adds nothing: "010" gives 8, while "08" fails
            // below because 8 is not an octal digit. A lone "0" never gets here and stays decimal.
            base = 8;
        }
    }
    // Underscores must sit between digits (the base prefix counts as a digit).
    char last = prefixed ? '0' : '^';
    // The magnitude is gathered unsigned and the sign applied at the end, because the most
    // negative value has a magnitude that long long cannot hold.
    std::uint64_t v = 0;
    bool anyDigit = false;
    for (const char c : s) {
        if (c == '_') {
            // `last` is '0' after a digit or a base prefix, so "1_000" and "0x_1F" pass, while
            // "_1" and "1__0" are refused.
            if (last != '0') return kSyntax;
            last = '_';
            continue;
        }
        const char lc = static_cast<char>(c | 0x20);
        unsigned d = 0;
        if (c >= '0' && c <= '9') {
            d = static_cast<unsigned>(c - '0');
        } else if (lc >= 'a' && lc <= 'z') {
            d = static_cast<unsigned>(lc - 'a' + 10);
        } else {
            return kSyntax;
        }
        // Letters past the base are caught here: 'g' counts as 16 and fails even in hexadecimal.
        if (d >= base) return kSyntax;
        // Tested before multiplying, since unsigned arithmetic would wrap silently. In base 10,
        // with v at 1844674407370955161, a next digit of 5 still fits and a 6 is out of range.
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / base) return kRange;
        v = v * base + d;
        last = '0';
        anyDigit = true;
    }
    // Refuses a trailing underscore ("5_") and a prefix with no digits after it ("0x").
    if (last == '_' || (!anyDigit && prefixed)) return kSyntax;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<long long>::max());
    if (neg) {
        // kMax + 1 is 9223372036854775808, the magnitude of the smallest long long. It is returned
        // as that constant because it cannot be converted to a positive long long and then
        // negated.
        if (v > kMax + 1) return kRange;
        return v == kMax + 1 ? std::numeric_limits<long long>::min() : -static_cast<long long>(v);
    }
    if (v > kMax) return kRange;
    return static_cast<long long>(v);
}

// Go's UnquoteUsage: a `back-quoted` word in the help names the value and loses its quotes; otherwise the
// value is named after its type, and bool flags show no name.
std::pair<std::string, std::string> UnquoteUsage(const std::string& help, std::string_view typeName) {
    // Only the first pair of quotes counts: "listen on `port` now" gives "port" and "listen on
    // port now". A single unpaired quote stays in the help, and the type name is used.
    const auto open = help.find('`');
    if (open != std::string::npos) {
        const auto close = help.find('`', open + 1);
        if (close != std::string::npos) {
            return {help.substr(open + 1, close - open - 1),
                    help.substr(0, open) + help.substr(open + 1, close - open - 1) + help.substr(close + 1)};
        }
    }
    return {std::string(typeName), help};
}

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again; PrintUsage relies on this for line breaks. `from` must not be empty, as an empty
// match is found at every position.
std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
    for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
        s.replace(pos, from.size(), to);
    }
    return s;
}

}  // namespace

std::string& FlagSet::String(std::string name, std::string def, std::string help) {
    // Go shows a string default only when it is not empty, and quoted.
    std::string defText = def.empty() ? "" : Quote(def);
    // The default's text is made before this line because `def` is moved from here. Map entries do
    // not move when others are added, so the returned reference stays good; registering the same
    // name again overwrites the entry.
    auto& f = flags_[std::move(name)] = Flag{std::move(help), std::move(defText), std::move(def)};
    return std::get<std::string>(f.value);
}

Duration& FlagSet::DurationFlag(std::string name, Duration def, std::string help) {
    // A zero default leaves the text empty, which makes PrintUsage omit the "(default ...)" part.
    std::string defText = def == Duration::zero() ? "" : FormatDuration(def);
    auto& f = flags_[std::move(name)] = Flag{std::move(help), std::move(defText), def};
    return std::get<Duration>(f.value);
}

bool& FlagSet::Bool(std::string name, bool def, std::string help) {
    auto& f = flags_[std::move(name)] = Flag{std::move(help), def ? "true" : "", def};
    return std::get<bool>(f.value);
}

long long& FlagSet::Int(std::string name, long long def, std::string help) {
    std::string defText = def == 0 ? "" : std::to_string(def);
    auto& f = flags_[std::move(name)] = Flag{std::move(help), std::move(defText), def};
    return std::get<long long>(f.value);
}

FlagSet::Outcome FlagSet::Parse(const std::vector<std::string>& args, std::ostream& err) {
    auto it = args.begin();
    // `it` is captured by reference, so Args() starts wherever parsing had got to: at the
    // offending argument for bad syntax, after it for the later errors. Flags set before the error
    // keep their new values.
    const auto fail = [&](const std::string& msg) {
        err << msg << '\n';
        PrintUsage(err);
        rest_.assign(it, args.end());
        return Outcome::Error;
    };
    while (it != args.end()) {
        const std::string& s = *it;
        // An empty argument or a lone "-" is not a flag; it ends the parsing and stays in Args().
        if (s.size() < 2 || s[0] != '-') break;
        std::size_t minuses = 1;
        if (s[1] == '-') {
            minuses = 2;
            if (s.size() == 2) {  // "--" ends the flags and is dropped
                ++it;
                break;
            }
        }
        std::string name = s.substr(minuses);
        if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
        ++it;

        // Kept optional so that "-name=" (an empty value) differs from "-name" (no value yet). The
        // split is at the first '=': "-a=b=c" gives the name "a" and the value "b=c".
        std::optional<std::string> value;
        if (const auto eq = name.find('=', 1); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        }

        const auto found = flags_.find(name);
        if (found == flags_.end()) {
            // Tested only after the lookup, so a program that registers its own "h" or "help" gets
            // that flag instead of the usage.
            if (name == "help" || name == "h") {
                PrintUsage(err);
                rest_.assign(it, args.end());
                return Outcome::Help;
            }
            return fail("flag provided but not defined: -" + name);
        }
        auto& v = found->second.value;

        if (auto* b = std::get_if<bool>(&v)) {  // a bool flag needs no argument
            // The next argument is not consumed: "-b false" sets true, and "false" then ends the
            // parsing as the first non-flag argument.
            if (!value) {
                *b = true;
            } else if (const auto parsed = ParseBool(*value)) {
                *b = *parsed;
            } else {
                return fail("invalid boolean value " + Quote(*value) + " for -" + name + ": parse error");
            }
            continue;
        }
        // The next argument is taken whatever it looks like, so "-n -5" gives -5 and even "--"
        // becomes a value.
        if (!value && it != args.end()) value = *it++;
        if (!value) return fail("flag needs an argument: -" + name);
        const auto invalid = [&](std::string_view why) {
            return fail("invalid value " + Quote(*value) + " for flag -" + name + ": " + std::string(why));
        };
        if (auto* str = std::get_if<std::string>(&v)) {
            *str = *value;
        } else if (auto* d = std::get_if<Duration>(&v)) {
            const auto parsed = ParseDuration(*value);
            if (!parsed) return invalid("parse error");
            *d = *parsed;
        } else if (auto* n = std::get_if<long long>(&v)) {
            const auto parsed = ParseInt(*value);
            if (const auto* why = std::get_if<const char*>(&parsed)) return invalid(*why);
            *n = std::get<long long>(parsed);
        }
    }
    rest_.assign(it, args.end());
    return Outcome::Ok;
}

std::optional<int> FlagSet::ParseForExit(const std::vector<std::string>& args, std::ostream& err) {
    switch (Parse(args, err)) {
        case Outcome::Ok:
            return std::nullopt;
        case Outcome::Help:
            return 0;
        case Outcome::Error:
            break;
    }
    return 2;
}

void FlagSet::ParseOrExit(const std::vector<std::string>& args) {
    // std::exit does not run the destructors of the callers' local objects.
    if (auto status = ParseForExit(args, std::cerr)) std::exit(*status);
}

void FlagSet::PrintUsage(std::ostream& out) const {
    std::ostringstream b;
    if (name_.empty()) {
        b << "Usage:\n";
    } else {
        b << "Usage of " << name_ << ":\n";
    }
    for (const auto& [name, f] : flags_) {
        std::string_view typeName = std::visit(
            [](const auto& v) -> std::string_view {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, std::string>) return "string";
                if constexpr (std::is_same_v<T, Duration>) return "duration";
                if constexpr (std::is_same_v<T, long long>) return "int";
                return "";
            },
            f.value);
        const auto [valueName, usage] = UnquoteUsage(f.help, typeName);
        // With a one-letter name the line is exactly 4 characters here, which the test below
        // relies on: "  -v" keeps its help beside it, while "  -n int" moves it to the next line.
        std::string line = "  -" + name;
        if (!valueName.empty()) line += " " + valueName;
        // A one-letter flag without a value name keeps its help on the same line, as Go prints it.
        line += line.size() <= 4 ? "\t" : "\n    \t";
        line += ReplaceAll(usage, "\n", "\n    \t");
        if (!f.defText.empty()) line += " (default " + f.defText + ")";
        b << line << '\n';
    }
    out << b.str();
}

}  // namespace vorn
