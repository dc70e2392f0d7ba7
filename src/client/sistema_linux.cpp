// Linux: the process wait through a pidfd, and the copy's folder deleted by a detached /bin/sh.
#include <fmt/format.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "base/process.hpp"
#include "client/instalacao.hpp"

namespace vorn::client {

const std::string_view kInstaladorDoAgente = "VornAgentSetup";
const std::string_view kNomeDoAgente = "vorn-agent";
const std::string_view kNomeDoPainel = "VornSuporte";

long pidAtual() {
    return static_cast<long>(::getpid());
}

void aguardarProcesso(long pid, std::chrono::milliseconds limite, std::chrono::milliseconds pausa) {
    // Through syscall: glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (fd < 0) return;  // it has already ended
    const auto fim = std::chrono::steady_clock::now() + limite;
    for (;;) {
        const auto resta =
            std::chrono::ceil<std::chrono::milliseconds>(fim - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(
            &p, 1, static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(resta.count(), 0, 60'000)));
        if (r > 0 || (r < 0 && errno != EINTR) || std::chrono::steady_clock::now() >= fim) break;
    }
    ::close(fd);
    std::this_thread::sleep_for(pausa);
}

void limparCopiaTemporaria(const std::string& executavel, std::chrono::seconds pausa) {
    const fs::path pasta = PathFromUTF8(executavel).parent_path();
    if (!PathToUTF8(pasta.filename()).starts_with("vorn-remove-")) return;
    // The folder reaches sh as a positional parameter, never as part of the script, so no character of its
    // name can change what runs.
    (void)StartDetached(ProcessSpec{
        .program = "/bin/sh",
        .args = {"-c", fmt::format("sleep {}; rm -rf -- \"$1\"", pausa.count()), "sh", PathToUTF8(pasta)},
        .rawCommandLine = {},
    });
}

}  // namespace vorn::client
