#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "base/files.hpp"
#include "base/process.hpp"

extern char** environ;

namespace vorn {

namespace {

using namespace std::chrono_literals;

// How often a running child is checked against the context and the limit.
constexpr Duration kTick = 50ms;

class Fd {
  public:
    explicit Fd(int fd = -1) noexcept : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    [[nodiscard]] int get() const noexcept { return fd_; }
    void reset() noexcept {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));
    }

  private:
    int fd_;
};

struct SpawnActions {
    posix_spawn_file_actions_t a{};
    SpawnActions() { posix_spawn_file_actions_init(&a); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&a); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

struct SpawnAttr {
    posix_spawnattr_t a{};
    SpawnAttr() { posix_spawnattr_init(&a); }
    ~SpawnAttr() { posix_spawnattr_destroy(&a); }
    SpawnAttr(const SpawnAttr&) = delete;
    SpawnAttr& operator=(const SpawnAttr&) = delete;
};

// argv for exec: the program, the arguments, a null pointer. Points into `proc`.
std::vector<char*> Argv(const ProcessSpec& proc) {
    std::vector<char*> argv;
    argv.reserve(proc.args.size() + 2);
    argv.push_back(const_cast<char*>(proc.program.c_str()));
    for (const auto& a : proc.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

int ExitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return status;
}

void WaitBlocking(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Reads what one read() gives, keeping at most `max` bytes in `out` and dropping the rest, so a child that
// writes more than we keep never blocks on a full pipe. False at end of file or on a read error.
bool ReadSome(int fd, std::string& out, std::size_t max) {
    std::array<char, 64 * 1024> buf;
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) return false;
    const std::size_t keep = std::min(static_cast<std::size_t>(n), max - std::min(max, out.size()));
    out.append(buf.data(), keep);
    return true;
}

bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
}

int CeilMs(Duration d) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return static_cast<int>(std::clamp<decltype(ms)>(ms, 1, 1000));
}

}  // namespace

Result<ProcessOutput> RunProcess(const Context& ctx, const ProcessSpec& proc, Duration limit,
                                 std::size_t maxOutput) {
    if (auto e = ctx.Err()) return Fail(Wrap(*e, "executar {}: ", proc.program));
    const auto start = SteadyClock::now();
    const auto deadline =
        limit >= SteadyClock::time_point::max() - start ? SteadyClock::time_point::max() : start + limit;

    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return Failf("executar {}: {}", proc.program, SystemErrorText(errno));
    Fd rd(p[0]);
    Fd wr(p[1]);

    SpawnActions fa;
    posix_spawn_file_actions_addopen(&fa.a, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa.a, wr.get(), 1);
    posix_spawn_file_actions_addopen(&fa.a, 2, "/dev/null", O_WRONLY, 0);
    SpawnAttr at;
    // Its own process group, so that a time-out kills whatever the child started too; and a clean signal
    // state, since the agent may block or ignore signals (SIGPIPE, its stop signals) that the child needs.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setflags(&at.a, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&at.a, 0);
    posix_spawnattr_setsigmask(&at.a, &none);
    posix_spawnattr_setsigdefault(&at.a, &all);

    auto argv = Argv(proc);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, proc.program.c_str(), &fa.a, &at.a, argv.data(), environ);
    wr.reset();  // the child holds the only write end now, so its exit shows as end of file
    if (rc != 0) return Failf("executar {}: {}", proc.program, SystemErrorText(rc));

    std::string out;
    bool open = true;
    Duration idle = 1ms;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            // What the child wrote before it ended is in the pipe; a process it left behind may still hold
            // the write end, so take only what is there now.
            while (open && !ctx.Done() && SteadyClock::now() < deadline && Readable(rd.get(), 0))
                open = ReadSome(rd.get(), out, maxOutput);
            return ProcessOutput{ExitCode(status), std::move(out)};
        }
        if (r < 0 && errno != EINTR)
            return Failf("executar {}: esperar: {}", proc.program, SystemErrorText(errno));

        std::optional<Error> stop;
        if (auto e = ctx.Err()) {
            stop = Wrap(*e, "executar {}: ", proc.program);
        } else if (SteadyClock::now() >= deadline) {
            stop = Wrap(ErrDeadlineExceeded, "executar {}: ", proc.program);
        }
        if (stop) {
            ::kill(-pid, SIGKILL);
            WaitBlocking(pid);
            return Fail(*stop);
        }

        const Duration tick = std::min<Duration>(kTick, deadline - SteadyClock::now());
        if (open) {
            if (Readable(rd.get(), CeilMs(tick))) open = ReadSome(rd.get(), out, maxOutput);
        } else {
            // The child closed its output but runs on: wait for its end in growing steps, so a quick exit
            // is seen quickly and a long run costs few wake-ups.
            ::poll(nullptr, 0, CeilMs(std::min(idle, tick)));
            idle = std::min<Duration>(idle * 2, kTick);
        }
    }
}

Result<void> StartDetached(const ProcessSpec& proc, std::optional<unsigned long> /*creationFlags*/) {
    auto argv = Argv(proc);
    // The grandchild reports a failed exec through this pipe; on success exec closes it (O_CLOEXEC) and the
    // parent reads end of file.
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return Failf("iniciar {}: {}", proc.program, SystemErrorText(errno));
    Fd rd(p[0]);
    Fd wr(p[1]);

    // Double fork: the intermediate child starts a new session, forks the real child and exits at once, so
    // the real child is adopted by init and never becomes our zombie. Between fork and exec only
    // async-signal-safe calls are made, since other threads of this process may hold locks.
    const pid_t mid = ::fork();
    if (mid < 0) return Failf("iniciar {}: {}", proc.program, SystemErrorText(errno));
    if (mid == 0) {
        const auto report = [&](int e) {
            [[maybe_unused]] const auto n = ::write(wr.get(), &e, sizeof e);
            ::_exit(127);
        };
        if (::setsid() < 0) report(errno);
        const pid_t child = ::fork();
        if (child < 0) report(errno);
        if (child == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            if (null < 0) report(errno);
            for (int fd = 0; fd < 3; ++fd) {
                if (::dup2(null, fd) < 0) report(errno);
            }
            if (null > 2) ::close(null);
            // No other descriptor of ours (sockets, lock files) may outlive us in the child.
            ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            struct sigaction dfl {};
            dfl.sa_handler = SIG_DFL;
            for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
            ::execve(argv[0], argv.data(), environ);
            report(errno);
        }
        ::_exit(0);
    }

    wr.reset();
    WaitBlocking(mid);
    int childErr = 0;
    ssize_t n = 0;
    do {
        n = ::read(rd.get(), &childErr, sizeof childErr);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof childErr))
        return Failf("iniciar {}: {}", proc.program, SystemErrorText(childErr));
    return {};
}

Result<std::string> ExecutablePath() {
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return Failf("caminho do executável: {}", SystemErrorText(errno));
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

}  // namespace vorn
