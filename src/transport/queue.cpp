#include "transport/queue.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "config/config.hpp"

namespace vorn::transport {

namespace {

constexpr std::size_t kDigits = 20;
constexpr std::string_view kSuffix = ".json";

// The number an item name made by Enqueue stands for; nullopt for any other name (desktop.ini, a name of
// another width or beyond the 64-bit range), which never sets where the names go on.
std::optional<std::int64_t> itemNumber(std::string_view name) {
    if (name.size() != kDigits + kSuffix.size() || !name.ends_with(kSuffix)) return std::nullopt;
    const std::string_view digits = name.substr(0, kDigits);
    if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

// The temporary files that Enqueue calls cut short by a crash left in `tempDir` (beside the queue folder
// `dir`): the whole ones become the items they were to be, when that name is free; the rest are removed.
// Gives whether an item was recovered. Only files named as an item's temporary file are touched.
bool recoverLeftovers(const fs::path& dir, const fs::path& tempDir) {
    // Listed first, then handled: the folder is not changed under its own listing.
    std::vector<std::pair<fs::path, std::string>> leftovers;  // the temporary file, and the item it was
    std::error_code ec;
    fs::directory_iterator it(tempDir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code typeEc;
        if (it->is_directory(typeEc)) continue;
        auto target = AtomicTempTarget(PathToUTF8(it->path().filename()));
        if (target && itemNumber(*target)) leftovers.emplace_back(it->path(), std::move(*target));
    }
    bool recovered = false;
    for (const auto& [temp, name] : leftovers) {
        const fs::path item = dir / PathFromUTF8(name);
        auto text = ReadFile(temp);
        std::error_code existsEc;
        if (text && collector::DecodeSnapshot(*text) && !fs::exists(item, existsEc) && !existsEc) {
            std::error_code renameEc;
            fs::rename(temp, item, renameEc);
            if (!renameEc) {
                fs::permissions(item, fs::perms::owner_read | fs::perms::owner_write, renameEc);
                recovered = true;
                continue;
            }
        }
        std::error_code removeEc;
        fs::remove(temp, removeEc);
    }
    return recovered;
}

}  // namespace

Result<Queue> NewQueue(const fs::path& dataDir, std::int64_t maxItems, Clock& clock) {
    auto dir = config::Path(dataDir, "queue");
    if (!dir) return Fail(dir.error());
    return NewQueueAt(*dir, maxItems, clock);
}

Result<Queue> NewQueueAt(fs::path dir, std::int64_t maxItems, Clock& clock) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        fs::create_directories(dir, ec);
        if (ec) return Fail(Wrap(Error(ec.message()), "transport: criar diretório de fila: "));
        fs::permissions(dir, fs::perms::owner_all, ec);
    }
    // Nothing of this process writes to the queue yet, so no temporary file found now is in use.
    const bool recovered = recoverLeftovers(dir, dir.parent_path());
    Queue q(std::move(dir), maxItems, clock);
    if (recovered) (void)q.trim();  // a listing error here is every Enqueue's to report
    // A folder that cannot be listed now leaves the names to the wall clock; every Enqueue then reports the
    // listing error through its trim, and the monitoring still runs.
    if (auto names = q.Pending()) {
        for (const auto& name : *names) {
            if (const auto n = itemNumber(name)) q.largest_ = std::max(q.largest_, *n);
        }
    }
    return q;
}

Result<void> Queue::Enqueue(const collector::Snapshot& s) {
    auto body = collector::EncodeSnapshot(s, JsonLayout::Compact);
    if (!body) return Fail(Wrap(body.error(), "transport: fila: serializar snapshot: "));
    // One past the largest name when the wall clock is behind it (at the very top of the range the name
    // stays there, replacing the last item, rather than wrapping round to the front of the queue).
    const std::int64_t next =
        std::max(clock_->Now().UnixNano(),
                 largest_ < std::numeric_limits<std::int64_t>::max() ? largest_ + 1 : largest_);
    const std::string name = fmt::format("{:020d}.json", next);
    const fs::path target = dir_ / name;
    // The temporary file lives beside the queue folder, not in it, so a half-written file is never an item.
    auto w = WriteFileAtomic(target, *body, dir_.parent_path());
    if (!w) return Fail(Wrap(w.error(), "transport: fila: gravar {}: ", name));
    largest_ = next;
    std::error_code ec;
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, ec);
    return trim();
}

Result<std::vector<std::string>> Queue::Pending() const {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(dir_, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code typeEc;
        if (it->is_directory(typeEc)) continue;
        names.push_back(PathToUTF8(it->path().filename()));
    }
    if (ec) return Fail(Wrap(Error(ec.message()), "transport: fila: listar: "));
    std::sort(names.begin(), names.end());
    return names;
}

Result<void> Queue::Load(const std::string& name, collector::Snapshot& out) const {
    out = collector::Snapshot{};
    auto text = ReadFile(dir_ / PathFromUTF8(name));
    if (!text) return Fail(Wrap(text.error(), "transport: fila: ler {}: ", name));
    auto s = collector::DecodeSnapshot(*text);
    if (!s) return Fail(Wrap(s.error(), "transport: fila: parsear {}: ", name));
    out = std::move(*s);
    return {};
}

Result<void> Queue::Remove(const std::string& name) const {
    return RemoveFile(dir_ / PathFromUTF8(name));
}

Result<void> Queue::trim() const {
    auto names = Pending();
    if (!names) return Fail(names.error());
    const auto count = static_cast<std::int64_t>(names->size());
    for (std::int64_t i = 0; i < count - maxItems_; ++i) {
        (void)Remove((*names)[static_cast<std::size_t>(i)]);
    }
    return {};
}

}  // namespace vorn::transport
