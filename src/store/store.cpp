/*
 * Keeps the agent's credential in credentials.dat as compact JSON sealed by protect. Save encodes,
 * seals and writes atomically; Load reads, opens and decodes. ProbeSave tries sealing, opening and
 * writing in the same folder without touching credentials.dat. Errors from config::Path pass
 * unchanged, while later ones get a prefix naming the step that failed.
 */
#include "store/store.hpp"

#include <system_error>

#include "base/json.hpp"
#include "config/config.hpp"

namespace vorn::store {
namespace {

constexpr const char* kFile = "credentials.dat";
// Written and deleted by ProbeSave beside credentials.dat.
constexpr const char* kProbeFile = "credentials.dat.sonda";
// Larger than any sealed credential the server hands out (identifier and key of a few dozen characters).
constexpr std::size_t kProbeSize = 1024;

// Invalid UTF-8 makes the dump throw; the catch turns that into an ordinary error result.
Result<std::string> encode(const Credential& c) {
    try {
        Json j = Json::object();
        j["machine_id"] = c.MachineID;
        j["api_key"] = c.APIKey;
        return DumpCompact(j);
    } catch (const std::exception& e) {  // invalid UTF-8 in a field
        return Fail(Error(e.what()));
    }
}

// A missing or null key leaves its field untouched and still succeeds, so a caller that needs both
// values must check them. Other keys are ignored.
Result<Credential> decode(std::string_view text) {
    auto j = ParseJson(text);
    if (!j) return Fail(j.error());
    if (!j->is_object()) return Failf("json: esperado um objeto");
    Credential c;
    for (auto [key, field] : {std::pair{"machine_id", &c.MachineID}, std::pair{"api_key", &c.APIKey}}) {
        auto it = j->find(key);
        if (it == j->end() || it->is_null()) continue;
        if (!it->is_string()) return Failf("json: {} não é texto", key);
        *field = it->get<std::string>();
    }
    return c;
}

}  // namespace

bool Exists(const fs::path& dataDir) {
    auto p = config::Path(dataDir, kFile);
    if (!p) return false;
    // An error during the check also gives false, so false does not prove that the file is absent.
    std::error_code ec;
    return fs::exists(*p, ec);
}

// A missing file is an error here, reported with the reading prefix; Exists tells that case apart
// beforehand.
Result<Credential> Load(const config::Locations& at) {
    auto p = config::Path(at.dataDir, kFile);
    if (!p) return Fail(p.error());
    auto blob = ReadFile(*p);
    if (!blob) return Fail(Wrap(blob.error(), "store: ler credencial: "));
    auto plain = unprotect(AsBytes(*blob), at.machineKey);
    if (!plain) return Fail(Wrap(plain.error(), "store: descriptografar credencial: "));
    // The view borrows the bytes of plain; decode copies the strings out, so the result outlives
    // them.
    auto cred = decode(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
    if (!cred) return Fail(Wrap(cred.error(), "store: parsear credencial: "));
    return cred;
}

// Nothing is written until encoding and sealing have succeeded, so a failure there leaves a stored
// credential as it was.
Result<void> Save(const config::Locations& at, const std::string& machineID, const std::string& apiKey) {
    auto p = config::Path(at.dataDir, kFile);
    if (!p) return Fail(p.error());
    auto text = encode(Credential{machineID, apiKey});
    if (!text) return Fail(Wrap(text.error(), "store: serializar credencial: "));
    auto blob = protect(AsBytes(*text), at.machineKey);
    if (!blob) return Fail(Wrap(blob.error(), "store: criptografar credencial: "));
    const std::string_view bytes(reinterpret_cast<const char*>(blob->data()), blob->size());
    // Private from its creation: a list set once the file is in place would come a moment too late.
    if (auto w = WriteFileAtomic(*p, bytes, {}, config::kPrivateFileAccess); !w)
        return Fail(Wrap(w.error(), "store: gravar credencial: "));
    return {};
}

Result<void> ProbeSave(const config::Locations& at) {
    auto p = config::Path(at.dataDir, kProbeFile);
    if (!p) return Fail(p.error());
    // With a credential already stored the key file stays as it is, since sealed data opens only
    // under the key that sealed it.
    if (!Exists(at.dataDir)) {
        if (auto r = replaceEmptyMachineKey(at.machineKey); !r)
            return Fail(Wrap(r.error(), "store: criptografar credencial: "));
    }
    const std::string probe = R"({"machine_id":"sonda","api_key":"sonda"})";
    auto blob = protect(AsBytes(probe), at.machineKey);
    if (!blob) return Fail(Wrap(blob.error(), "store: criptografar credencial: "));
    // Sealing alone would not show that the data can be read back later, so the probe is opened
    // again and compared.
    auto back = unprotect(*blob, at.machineKey);
    if (!back) return Fail(Wrap(back.error(), "store: criptografar credencial: "));
    if (std::string(back->begin(), back->end()) != probe)
        return Failf("store: criptografar credencial: a chave da máquina não abre o que selou");
    // Writes 1024 zero bytes, not the sealed probe: this step tests the folder and the room in it.
    // They hold no secret, so no private access is asked for.
    auto w = WriteFileAtomic(*p, std::string(kProbeSize, '\0'));
    // Removed whether or not the write got through: a failed write leaves nothing, a good one its file.
    std::error_code ec;
    fs::remove(*p, ec);
    // Checked only after the removal; a failed removal does not fail the probe.
    if (!w) return Fail(Wrap(w.error(), "store: gravar credencial: "));
    return {};
}

}  // namespace vorn::store
