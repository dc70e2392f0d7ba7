#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

#include "base/process.hpp"
#include "base/winhandle.hpp"
#include "base/winstr.hpp"

namespace vorn {

namespace {

using namespace std::chrono_literals;

// How often a running child is checked against the context and the limit.
constexpr Duration kTick = 50ms;
// After the child has ended, how long the reader may take to empty the pipe before its read is cancelled
// (a process the child started may still hold the write end and keep the read from ever ending).
constexpr Duration kReaderGrace = 200ms;

std::string LastErrorText() {
    return WindowsErrorText(GetLastError());
}

DWORD CeilMs(Duration d) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return static_cast<DWORD>(std::clamp<decltype(ms)>(ms, 1, 1000));
}

// One argument quoted so that the C runtime's command-line parser gives it back unchanged: quoted when
// empty or holding white space or a quote; inside quotes, backslashes are literal except before a quote
// or the closing quote, where they are doubled.
void AppendQuoted(std::wstring& line, std::wstring_view arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (std::size_t i = 0;; ++i) {
        std::size_t slashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++slashes;
            ++i;
        }
        if (i == arg.size()) {
            line.append(slashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            line.append(slashes * 2 + 1, L'\\');
        } else {
            line.append(slashes, L'\\');
        }
        line += arg[i];
    }
    line += L'"';
}

std::wstring CommandLine(const ProcessSpec& proc) {
    if (!proc.rawCommandLine.empty()) return Widen(proc.rawCommandLine);
    std::wstring line;
    AppendQuoted(line, Widen(proc.program));
    for (const auto& a : proc.args) {
        line += L' ';
        AppendQuoted(line, Widen(a));
    }
    return line;
}

// A PROC_THREAD_ATTRIBUTE_LIST naming the only handles the child may inherit, so that the pipe's write
// end does not leak into children that other threads start at the same time (which would keep the pipe
// open after our child has ended).
class InheritList {
  public:
    explicit InheritList(std::array<HANDLE, 2> handles) : handles_(handles) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        buf_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buf_.data());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
        list_ = list;
        if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       sizeof(HANDLE) * handles_.size(), nullptr, nullptr)) {
            error_ = GetLastError();
        }
    }
    InheritList(const InheritList&) = delete;
    InheritList& operator=(const InheritList&) = delete;
    ~InheritList() {
        if (list_ != nullptr) DeleteProcThreadAttributeList(list_);
    }
    // The list, or nullptr when it could not be built (GetLastError-style code in Error()).
    [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST Get() const noexcept { return error_ == 0 ? list_ : nullptr; }
    [[nodiscard]] DWORD Error() const noexcept { return list_ == nullptr ? ERROR_INVALID_PARAMETER : error_; }

  private:
    std::array<HANDLE, 2> handles_;
    std::vector<std::byte> buf_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    DWORD error_ = 0;
};

// Drains the read end of the child's output pipe on its own thread, keeping at most `max` bytes and
// dropping the rest, so the child never blocks on a full pipe.
class PipeReader {
  public:
    PipeReader(HANDLE pipe, std::size_t max) : done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        thread_ = std::jthread([this, pipe, max] {
            threadId_ = GetCurrentThreadId();
            std::array<char, 64 * 1024> buf;
            DWORD n = 0;
            while (::ReadFile(pipe, buf.data(), static_cast<DWORD>(buf.size()), &n, nullptr)) {
                out_.append(buf.data(), std::min<std::size_t>(n, max - std::min(max, out_.size())));
            }
            SetEvent(done_.get());
        });
    }

    // Waits for the end of file for a short grace, then cancels the pending read. Call once the child has
    // ended; returns what was kept.
    std::string Finish() {
        if (WaitForSingleObject(done_.get(), CeilMs(kReaderGrace)) != WAIT_OBJECT_0) {
            UniqueHandle th;
            // Retried because the cancel misses a read the thread has not entered yet.
            while (WaitForSingleObject(done_.get(), 10) != WAIT_OBJECT_0) {
                if (!th && threadId_ != 0) th.reset(OpenThread(THREAD_TERMINATE, FALSE, threadId_));
                if (th) CancelSynchronousIo(th.get());
            }
        }
        thread_.join();
        return std::move(out_);
    }

  private:
    UniqueHandle done_;
    std::atomic<DWORD> threadId_{0};
    std::string out_;  // written by the thread until done_ is set
    std::jthread thread_;
};

}  // namespace

Result<ProcessOutput> RunProcess(const Context& ctx, const ProcessSpec& proc, Duration limit,
                                 std::size_t maxOutput) {
    if (auto e = ctx.Err()) return Fail(Wrap(*e, "executar {}: ", proc.program));
    const auto start = SteadyClock::now();
    const auto deadline =
        limit >= SteadyClock::time_point::max() - start ? SteadyClock::time_point::max() : start + limit;

    UniqueHandle rd;
    UniqueHandle wr;
    if (!CreatePipe(rd.put(), wr.put(), nullptr, 0) ||
        !SetHandleInformation(wr.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        return Failf("executar {}: pipe: {}", proc.program, LastErrorText());
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!nul) return Failf("executar {}: NUL: {}", proc.program, LastErrorText());

    InheritList inherit({nul.get(), wr.get()});
    if (inherit.Get() == nullptr)
        return Failf("executar {}: {}", proc.program, WindowsErrorText(inherit.Error()));
    STARTUPINFOEXW si{};
    si.StartupInfo.cb = sizeof si;
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    si.StartupInfo.hStdInput = nul.get();
    si.StartupInfo.hStdOutput = wr.get();
    si.StartupInfo.hStdError = nul.get();
    si.lpAttributeList = inherit.Get();

    const std::wstring app = Widen(proc.program);
    std::wstring line = CommandLine(proc);  // CreateProcessW may write into it
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo,
                        &pi)) {
        return Failf("executar {}: {}", proc.program, LastErrorText());
    }
    UniqueHandle process(pi.hProcess);
    CloseHandle(pi.hThread);
    // The child holds the only write end now, so its exit shows as end of file.
    wr.reset();
    nul.reset();

    PipeReader reader(rd.get(), maxOutput);
    std::optional<Error> stop;
    for (;;) {
        if (auto e = ctx.Err()) {
            stop = Wrap(*e, "executar {}: ", proc.program);
        } else if (SteadyClock::now() >= deadline) {
            stop = Wrap(ErrDeadlineExceeded, "executar {}: ", proc.program);
        }
        if (stop) break;
        const DWORD w = WaitForSingleObject(process.get(),
                                            CeilMs(std::min<Duration>(kTick, deadline - SteadyClock::now())));
        if (w == WAIT_OBJECT_0) break;
        if (w == WAIT_FAILED) {
            stop = Errorf("executar {}: esperar: {}", proc.program, LastErrorText());
            break;
        }
    }
    if (stop) {
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), INFINITE);
    }
    std::string out = reader.Finish();
    if (stop) return Fail(*stop);

    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code))
        return Failf("executar {}: código de saída: {}", proc.program, LastErrorText());
    return ProcessOutput{static_cast<int>(code), std::move(out)};
}

Result<void> StartDetached(const ProcessSpec& proc, std::optional<unsigned long> creationFlags) {
    const std::wstring app = Widen(proc.program);
    std::wstring line = CommandLine(proc);
    const DWORD flags =
        creationFlags.value_or(DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si,
                        &pi)) {
        return Failf("iniciar {}: {}", proc.program, LastErrorText());
    }
    // Nothing waits for a detached child.
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return {};
}

Result<std::string> ExecutablePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return Failf("caminho do executável: {}", LastErrorText());
        if (n < buf.size()) {
            buf.resize(n);
            return Narrow(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

}  // namespace vorn
