/*
 * Finds the ID of a remote-access tool installed on this machine. The two public calls at the end
 * hand a tool description and the system's uninstall registry to RemoteToolID, which looks for the
 * executable in the known folders and then in the uninstall entries, and runs it with --get-id. If
 * no executable turns up or the command yields no ID, the tool's config files are scanned with the
 * reader that its description carries. Each search stops at its first hit, so the order of
 * folders, registry keys and file names sets the priority. Nothing is kept between calls.
 */
#include "collector/remote_ids.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/text.hpp"

namespace vorn::collector {
namespace {

// Both views of the uninstall entries: the native one, then the one 32-bit installers write to.
constexpr std::array<const char*, 2> kUninstallKeys = {
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
};
// Search order: machine-wide entries come before those of the current user.
constexpr std::array<RegistryRoot, 2> kUninstallRoots = {RegistryRoot::LocalMachine,
                                                         RegistryRoot::CurrentUser};

// Configuration lines longer than this end the reading of their file.
constexpr std::size_t kMaxConfigLine = 64 * 1024;

// The error_code form does not throw on a file-system error; a path that cannot be examined counts
// as absent.
bool entryExists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// `dir`'s sub-folders whose lower-cased name begins with `prefix`, in file-name order.
std::vector<fs::path> subpastas(const fs::path& dir, const std::string& prefix) {
    std::vector<fs::path> out;
    std::error_code ec;
    // A missing or unreadable `dir` sets `ec`, so the loop does not start and the list is empty.
    // An error during the walk ends it but keeps the folders found so far.
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // A separate code, so that an entry whose type cannot be read is skipped without ending
        // the walk through `ec`.
        std::error_code typeEc;
        if (!it->is_directory(typeEc)) continue;
        // Only the folder name is lower-cased, so `prefix` must already be in lower case to match.
        if (ToLowerASCII(PathToUTF8(it->path().filename())).starts_with(prefix)) out.push_back(it->path());
    }
    // Directory iteration has no defined order; sorting makes the choice among several matching
    // folders repeatable.
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
        return PathToUTF8(a.filename()) < PathToUTF8(b.filename());
    });
    return out;
}

std::vector<fs::path> folders(const std::vector<Place>& places) {
    std::vector<fs::path> out;
    for (const Place& p : places) {
        // Without a prefix the place is the folder itself, added whether or not it exists; with
        // one it expands to zero or more matching sub-folders.
        if (p.subfolderPrefix.empty()) {
            out.push_back(p.dir);
        } else {
            for (auto& sub : subpastas(p.dir, p.subfolderPrefix)) out.push_back(std::move(sub));
        }
    }
    return out;
}

std::optional<fs::path> primeiroExeQueExiste(const std::vector<fs::path>& candidates) {
    for (const fs::path& c : candidates) {
        if (entryExists(c)) return c;
    }
    return std::nullopt;
}

std::optional<fs::path> exeDaEntrada(const UninstallRegistry& reg, RegistryRoot root, const std::string& key,
                                     const std::string& subKey, const std::string& exeName) {
    const std::string location = reg.InstallLocation(root, key, subKey);
    if (location.empty()) return std::nullopt;
    fs::path exe = PathFromUTF8(location) / PathFromUTF8(exeName);
    // An entry can outlast the program it describes, so the file is checked; nullopt lets the
    // search go on to the next entry.
    if (!entryExists(exe)) return std::nullopt;
    return exe;
}

// `word` may stand anywhere in the sub-key's name but must be given in lower case. A key that
// cannot be listed counts as having no match, so the remaining keys are still tried.
std::optional<fs::path> exeNaChaveDeDesinstalacao(const UninstallRegistry& reg, RegistryRoot root,
                                                  const std::string& key, const std::string& word,
                                                  const std::string& exeName) {
    const auto subKeys = reg.SubKeys(root, key);
    if (!subKeys) return std::nullopt;
    for (const std::string& sub : *subKeys) {
        if (ToLowerASCII(sub).find(word) == std::string::npos) continue;
        if (auto exe = exeDaEntrada(reg, root, key, sub, exeName)) return exe;
    }
    return std::nullopt;
}

std::optional<fs::path> exeNoRegistroDeDesinstalacao(const UninstallRegistry& reg, const std::string& word,
                                                     const std::string& exeName) {
    // Both registry views are tried under one root before moving to the next.
    for (const RegistryRoot root : kUninstallRoots) {
        for (const char* key : kUninstallKeys) {
            if (auto exe = exeNaChaveDeDesinstalacao(reg, root, key, word, exeName)) return exe;
        }
    }
    return std::nullopt;
}

// The first value `pick` returns for a line of the file, or nullopt (the file does not open, holds no such
// line, or a line is too long). Lines are trimmed and split at their first "=" into trimmed key and value.
template <typename Pick>
std::optional<std::string> scanConfig(const fs::path& file, Pick pick) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string buf(kMaxConfigLine + 1, '\0');
    // getline into a fixed buffer fails (ending the loop) on a line longer than the limit.
    while (in.getline(buf.data(), static_cast<std::streamsize>(buf.size()))) {
        // gcount includes the newline that getline removed, hence the −1; a last line ended by the
        // end of the file has none. "id=7" gives n = 4 either way, from a count of 5 or 4.
        const auto n = static_cast<std::size_t>(in.gcount()) - (in.eof() ? 0 : 1);
        const std::string_view line = TrimSpace(std::string_view(buf.data(), n));
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        // The views passed to `pick` point into `buf`, which the next getline overwrites, so it
        // must return a copy. A nullopt means keep looking, so a later line with the same key can
        // still supply the value.
        if (auto v = pick(TrimSpace(line.substr(0, eq)), TrimSpace(line.substr(eq + 1)))) return v;
    }
    return std::nullopt;
}

}  // namespace

Result<std::string> detail::readIDFromToml(const fs::path& file) {
    auto id = scanConfig(file, [](std::string_view key, std::string_view v) -> std::optional<std::string> {
        if (ToLowerASCII(key) != "id") return std::nullopt;
        // Strips quotes of both kinds from the two ends: for "123" in quotes, first is 1 and last
        // is 3, giving length 3. An empty or quotes-only value has no such position and is passed
        // over.
        const auto first = v.find_first_not_of("\"'");
        if (first == std::string_view::npos) return std::nullopt;
        return std::string(v.substr(first, v.find_last_not_of("\"'") - first + 1));
    });
    if (!id) return Failf("collector: vorndesk: campo 'id' não encontrado em {}", PathToUTF8(file));
    return *id;
}

Result<std::string> detail::lerIDAnyDesk(const fs::path& file) {
    constexpr std::string_view kKey = "ad.anynet.id";
    auto id = scanConfig(file, [&](std::string_view key, std::string_view v) -> std::optional<std::string> {
        // The key is matched without regard to case, and an empty value does not end the scan.
        // Unlike the reader above, this one leaves quotes in the value.
        if (ToLowerASCII(key) != kKey || v.empty()) return std::nullopt;
        return std::string(v);
    });
    if (!id) return Failf("collector: anydesk: campo {} não encontrado em {}", Quote(kKey), PathToUTF8(file));
    return *id;
}

Result<fs::path> detail::findExe(const RemoteTool& tool, const UninstallRegistry& registry) {
    std::vector<fs::path> candidates = folders(tool.installs);
    // Turns each folder into the full path of the executable in it, keeping the priority order.
    for (fs::path& c : candidates) c /= PathFromUTF8(tool.exeName);
    if (auto exe = primeiroExeQueExiste(candidates)) return *exe;
    if (auto exe = exeNoRegistroDeDesinstalacao(registry, tool.uninstallWord, tool.exeName)) return *exe;
    return Failf("collector: {}: {} não encontrado nos caminhos conhecidos", tool.tag, tool.exeName);
}

// A failed start, a non-zero exit code and blank output are all errors here, so that RemoteToolID
// goes on to the config files instead of returning an empty ID.
Result<std::string> detail::idPelaLinhaDeComando(const Context& ctx, const fs::path& exe, Duration limit) {
    const CancelScope scope = WithTimeout(ctx, limit);
    const std::string path = PathToUTF8(exe);
    auto run = RunProcess(scope.Ctx(), ProcessSpec{path, {"--get-id"}, {}}, limit);
    if (!run) return Fail(Wrap(run.error(), "collector: {} --get-id: ", path));
    if (run->exitCode != 0) return Failf("collector: {} --get-id: exit status {}", path, run->exitCode);
    const std::string_view id = TrimSpace(run->stdoutText);
    if (id.empty()) return Failf("collector: saída vazia de {} --get-id", path);
    return std::string(id);
}

Result<std::string> detail::idFromConfig(const RemoteTool& tool) {
    // Every file name is tried in one folder before the next folder. A reader's error or an empty
    // ID only moves the search on, so its message is not reported.
    for (const fs::path& dir : folders(tool.configs)) {
        for (const std::string& name : tool.configFiles) {
            auto id = tool.readID(dir / PathFromUTF8(name));
            if (id && !id->empty()) return *id;
        }
    }
    return Failf("collector: {}: nenhum arquivo de config conhecido encontrado", tool.tag);
}

Result<std::string> detail::RemoteToolID(const Context& ctx, const RemoteTool& tool,
                                         const UninstallRegistry& registry, Duration limit) {
    // Kept past the command attempt because the final error depends on it: either the executable
    // was not found, with that cause attached, or both the command and the config files gave
    // nothing.
    auto exe = findExe(tool, registry);
    if (exe) {
        if (auto id = idPelaLinhaDeComando(ctx, *exe, limit)) return id;
    }
    if (auto id = idFromConfig(tool)) return id;
    if (!exe) {
        return Fail(Wrap(exe.error(),
                         "collector: {}: executável não encontrado e leitura de config falhou: ", tool.tag));
    }
    return Failf("collector: {}: não foi possível obter o ID (CLI e config falharam)", tool.tag);
}

Result<std::string> VornDeskID(const Context& ctx) {
    return detail::RemoteToolID(ctx, detail::VornDeskTool(), detail::SystemUninstallRegistry());
}

Result<std::string> AnyDeskID(const Context& ctx) {
    return detail::RemoteToolID(ctx, detail::AnyDeskTool(), detail::SystemUninstallRegistry());
}

}  // namespace vorn::collector
