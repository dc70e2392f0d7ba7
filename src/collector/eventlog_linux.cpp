// Linux reads the systemd journal in place of the Windows event logs, in process through sd-journal: no
// program is started every interval. The service reads the journal for a few milliseconds every
// interval, so what the read needs is there only while it lasts: libsystemd (with the compression and
// crypto libraries it brings, about 1 MiB resident) is loaded for the read and unloaded after it, and the
// journal files are opened and closed on each call. After a read that found nothing, the next one from the
// same checkpoint is left out while the journal's folders stay unchanged (QuietJournal): an idle machine's
// journal costs an inotify read per interval instead of loading seven libraries.
#include <dlfcn.h>
#include <sys/inotify.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "collector/eventlog.hpp"
#include "collector/journal.hpp"

namespace vorn::collector {
namespace {

// The same bound as on journalctl's output: the fields read are kept whole until the limit can be
// applied, and this caps their total. Entries come oldest first, so a cut only defers the newest ones to
// the next call.
constexpr std::size_t kMaxJournalBytes = 32u << 20;
// How often the time limit and the context are looked at, in entries (from the first one on).
constexpr unsigned kCheckEvery = 256;

struct LibraryCloser {
    void operator()(void* lib) const noexcept { dlclose(lib); }
};

// The sd-journal functions the reader calls, looked up in libsystemd loaded for one read.
struct SdJournal {
    std::unique_ptr<void, LibraryCloser> lib;
    decltype(&sd_journal_open) open = nullptr;
    decltype(&sd_journal_open_directory) openDirectory = nullptr;
    decltype(&sd_journal_close) close = nullptr;
    decltype(&sd_journal_set_data_threshold) setDataThreshold = nullptr;
    decltype(&sd_journal_add_match) addMatch = nullptr;
    decltype(&sd_journal_seek_realtime_usec) seekRealtimeUsec = nullptr;
    decltype(&sd_journal_seek_head) seekHead = nullptr;
    decltype(&sd_journal_next) next = nullptr;
    decltype(&sd_journal_get_realtime_usec) getRealtimeUsec = nullptr;
    decltype(&sd_journal_get_data) getData = nullptr;

    static Result<SdJournal> Load() {
        SdJournal sd;
        sd.lib.reset(dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL));
        if (!sd.lib) return Failf("collector: eventlog: journal: carregar libsystemd: {}", dlerror());
        bool ok = true;
        const auto find = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(sd.lib.get(), name));
            ok = ok && fn != nullptr;
        };
        find(sd.open, "sd_journal_open");
        find(sd.openDirectory, "sd_journal_open_directory");
        find(sd.close, "sd_journal_close");
        find(sd.setDataThreshold, "sd_journal_set_data_threshold");
        find(sd.addMatch, "sd_journal_add_match");
        find(sd.seekRealtimeUsec, "sd_journal_seek_realtime_usec");
        find(sd.seekHead, "sd_journal_seek_head");
        find(sd.next, "sd_journal_next");
        find(sd.getRealtimeUsec, "sd_journal_get_realtime_usec");
        find(sd.getData, "sd_journal_get_data");
        if (!ok) return Failf("collector: eventlog: journal: libsystemd sem as funções do journal");
        return sd;
    }
};

Error journalError(const char* what, int r) {
    return Errorf("collector: eventlog: journal: {}: {}", what, std::strerror(-r));
}

// The value of field `name` of the current entry (its first occurrence), raw bytes made valid UTF-8;
// empty when the entry has no such field.
std::string value(const SdJournal& sd, sd_journal* j, std::string_view name, std::size_t& bytes) {
    const void* data = nullptr;
    std::size_t len = 0;
    const std::string key(name);
    if (sd.getData(j, key.c_str(), &data, &len) < 0) return {};
    // The data is "NAME=value".
    if (len <= name.size() + 1) return {};
    bytes += len;
    return validUTF8(
        std::string_view(static_cast<const char*>(data) + name.size() + 1, len - name.size() - 1));
}

}  // namespace

Result<JournalRead> ReadJournalFiles(const Context& ctx, const std::string& directory, const Time& since,
                                     long long max, Duration limit) {
    auto loaded = SdJournal::Load();
    if (!loaded) return Fail(loaded.error());
    const SdJournal& sd = *loaded;
    sd_journal* raw = nullptr;
    const int opened = directory.empty() ? sd.open(&raw, SD_JOURNAL_LOCAL_ONLY)
                                         : sd.openDirectory(&raw, directory.c_str(), 0);
    if (opened < 0) return Fail(journalError("abrir", opened));
    // Closed before the library goes (declared after it).
    const auto closer = [&sd](sd_journal* p) { sd.close(p); };
    const std::unique_ptr<sd_journal, decltype(closer)> j(raw, closer);
    // Fields in full, however long (journalctl's --all).
    if (const int r = sd.setDataThreshold(j.get(), 0); r < 0) return Fail(journalError("limite", r));
    for (const char* match : {"PRIORITY=0", "PRIORITY=1", "PRIORITY=2", "PRIORITY=3"}) {
        if (const int r = sd.addMatch(j.get(), match, 0); r < 0) return Fail(journalError("filtro", r));
    }
    // The seek is to whole microseconds at or before the checkpoint; the exact bound is applied to each
    // entry. Times before the epoch (the zero checkpoint) start at the head.
    const int sought =
        since.Unix() > 0
            ? sd.seekRealtimeUsec(j.get(), static_cast<std::uint64_t>(since.Unix()) * 1'000'000u +
                                               static_cast<std::uint64_t>(since.Nanosecond() / 1000))
            : sd.seekHead(j.get());
    if (sought < 0) return Fail(journalError("posicionar", sought));

    const CancelScope scope = WithTimeout(ctx, limit);
    JournalRead read;
    std::vector<EventEntry>& out = read.entries;
    std::size_t bytes = 0;
    for (unsigned n = 1; bytes < kMaxJournalBytes; ++n) {
        const int r = sd.next(j.get());
        if (r < 0) return Fail(journalError("ler", r));
        if (r == 0) {
            read.complete = true;
            break;
        }
        if (n % kCheckEvery == 1) {
            if (auto err = scope.Ctx().Err()) return Fail(Wrap(*err, "collector: eventlog: journal: "));
        }
        std::uint64_t usec = 0;
        if (sd.getRealtimeUsec(j.get(), &usec) < 0) continue;
        JournalFields f{.realtime = std::to_string(usec),
                        .priority = value(sd, j.get(), "PRIORITY", bytes),
                        .message = value(sd, j.get(), "MESSAGE", bytes),
                        .syslogIdentifier = value(sd, j.get(), "SYSLOG_IDENTIFIER", bytes),
                        .comm = value(sd, j.get(), "_COMM", bytes),
                        .transport = value(sd, j.get(), "_TRANSPORT", bytes),
                        .systemdUnit = value(sd, j.get(), "_SYSTEMD_UNIT", bytes),
                        .systemdUserUnit = value(sd, j.get(), "_SYSTEMD_USER_UNIT", bytes),
                        .systemdSlice = value(sd, j.get(), "_SYSTEMD_SLICE", bytes)};
        auto e = entryFromJournal(f);
        if (e && e->time.After(since)) out.push_back(std::move(*e));
    }
    orderJournal(out, max);
    return read;
}

Result<std::vector<EventEntry>> ReadJournal(const Context& ctx, const std::string& directory,
                                            const Time& since, long long max, Duration limit) {
    auto read = ReadJournalFiles(ctx, directory, since, max, limit);
    if (!read) return Fail(read.error());
    return std::move(read->entries);
}

JournalWatch::JournalWatch(std::vector<std::filesystem::path> folders) : folders_(std::move(folders)) {}

JournalWatch::~JournalWatch() {
    if (fd_ >= 0) ::close(fd_);
}

void JournalWatch::Arm() {
    if (fd_ >= 0) ::close(fd_);
    names_.clear();
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    changed_ = fd_ < 0;
    for (const auto& folder : folders_) {
        if (!changed_ && !watch(folder)) changed_ = true;
    }
}

bool JournalWatch::add(const std::filesystem::path& folder, std::uint32_t mask, std::string name) {
    // IN_MASK_ADD: a folder watched twice keeps both masks.
    const int wd = ::inotify_add_watch(fd_, folder.c_str(), mask | IN_ONLYDIR | IN_MASK_ADD);
    if (wd < 0) return false;
    names_[wd].push_back(std::move(name));
    return true;
}

bool JournalWatch::watch(const std::filesystem::path& folder) {
    constexpr std::uint32_t kContent = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO |
                                       IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
    if (add(folder, kContent, {})) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code kind;
            if (it->is_directory(kind) && !add(it->path(), kContent, {})) return false;
        }
        return !ec;
    }
    if (errno != ENOENT) return false;
    // Not there: the nearest folder above that is, for the next folder on the way down appearing.
    for (std::filesystem::path below = folder, above = folder.parent_path();;
         below = above, above = above.parent_path()) {
        if (below == above || above.empty()) return false;
        if (add(above, IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF, below.filename().string()))
            return true;
        if (errno != ENOENT) return false;
    }
}

bool JournalWatch::Quiet() {
    if (changed_) return false;
    alignas(inotify_event) std::array<char, 4096> buf;
    for (;;) {
        const ssize_t n = ::read(fd_, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) break;
        for (std::size_t at = 0; at < static_cast<std::size_t>(n);) {
            inotify_event ev{};
            std::memcpy(&ev, buf.data() + at, sizeof ev);
            const std::string_view name(buf.data() + at + sizeof ev,
                                        strnlen(buf.data() + at + sizeof ev, ev.len));
            at += sizeof ev + ev.len;
            const auto it = names_.find(ev.wd);
            if ((ev.mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0 ||
                it == names_.end()) {
                changed_ = true;
                return false;
            }
            for (const auto& wanted : it->second) {
                if (wanted.empty() || wanted == name) {
                    changed_ = true;
                    return false;
                }
            }
        }
    }
    changed_ = true;  // the watch itself failed
    return false;
}

QuietJournal::QuietJournal(std::vector<std::filesystem::path> folders, Reader read)
    : watch_(std::move(folders)), read_(std::move(read)) {}

Result<std::vector<EventEntry>> QuietJournal::Events(const Time& since, long long max) {
    std::lock_guard lock(mu_);
    if (emptyFrom_ && emptyFrom_->Equal(since) && watch_.Quiet()) return std::vector<EventEntry>{};
    // Armed before the read: a change during it shows at the next call.
    watch_.Arm();
    auto read = read_(since, max);
    emptyFrom_.reset();
    if (!read) return Fail(read.error());
    if (read->complete && read->entries.empty()) emptyFrom_ = since;
    return std::move(read->entries);
}

Result<std::vector<EventEntry>> EventLogs(const Time& since, long long max) {
    // Once per process, for every reader of the machine's journal in it.
    static QuietJournal journal({kJournalFolders.begin(), kJournalFolders.end()},
                                [](const Time& from, long long most) {
                                    return ReadJournalFiles(Context::Background(), {}, from, most);
                                });
    return journal.Events(since, max);
}

}  // namespace vorn::collector
