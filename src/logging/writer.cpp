/*
 * Implements the standard output and in-memory writers, and the parser that takes the stamp off a
 * line. Each writer has its own lock, held for one whole write. MemoryWriter stores lines
 * untouched and strips them only when Messages asks.
 */
#include "logging/writer.hpp"

#include <cerrno>
#include <cstdio>

#include "base/files.hpp"

namespace vorn::logging {
namespace {

// The length check comes first, so a short line gives false instead of a read past its end.
bool digitsAt(std::string_view s, std::size_t pos, std::size_t n) {
    if (s.size() < pos + n) return false;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

}  // namespace

Result<std::size_t> StdoutWriter::Write(std::string_view line) {
    const std::lock_guard lock(mu_);
    const std::size_t n = std::fwrite(line.data(), 1, line.size(), stdout);
    if (n != line.size() || std::fflush(stdout) != 0) {
        // Saved at once, since building the error text may change errno.
        const int code = errno;
        return Fail(Errorf("write stdout: {}", SystemErrorText(code)));
    }
    return n;
}

Result<std::size_t> MemoryWriter::Write(std::string_view line) {
    const std::lock_guard lock(mu_);
    lines_.emplace_back(line);
    return line.size();
}

std::vector<std::string> MemoryWriter::Lines() const {
    const std::lock_guard lock(mu_);
    return lines_;
}

// Takes no lock itself: Lines locks and returns a copy, and locking mu_ twice in one thread would
// deadlock.
std::vector<std::string> MemoryWriter::Messages() const {
    std::vector<std::string> out;
    for (const auto& line : Lines()) out.emplace_back(StripStamp(line));
    return out;
}

// The result points into the caller's text and is valid only as long as that is.
std::string_view StripStamp(std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    // yyyy/mm/dd hh:mm:ss
    const bool stamped = line.size() >= 19 && digitsAt(line, 0, 4) && line[4] == '/' &&
                         digitsAt(line, 5, 2) && line[7] == '/' && digitsAt(line, 8, 2) && line[10] == ' ' &&
                         digitsAt(line, 11, 2) && line[13] == ':' && digitsAt(line, 14, 2) &&
                         line[16] == ':' && digitsAt(line, 17, 2);
    if (!stamped) return line;
    std::size_t end = 19;
    // The fraction counts only with six digits: ".123456 " moves end from 19 to 26 and the space
    // to 27, while ".12" stays in the message.
    if (line.size() > end && line[end] == '.' && digitsAt(line, end + 1, 6)) end += 7;
    if (line.size() > end && line[end] == ' ') ++end;
    return line.substr(end);
}

}  // namespace vorn::logging
