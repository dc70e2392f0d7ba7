// Which Windows drives count as volumes. Kept apart from the API calls so the rules run on fixtures.
#include "collector/drives.hpp"

#include <fmt/format.h>

#include <utility>

namespace vorn::collector {
namespace {

bool considerado(DriveType type) {
    return type == DriveType::Removable || type == DriveType::Fixed || type == DriveType::Remote ||
           type == DriveType::CDROM;
}

// One drive's answers, read together on a worker.
struct Leitura {
    DriveType type = DriveType::Unknown;
    Result<void> info{};
    Result<FreeSpace> space = Fail(Error("não consultado"));
};

// The answers read through the deadline, handed to the rules as if asked one by one. A drive that did not
// answer counts as a fixed drive without volume information: the list would be incomplete without it.
class Lidas final : public DriveSource {
  public:
    Lidas(std::string letras, std::vector<Result<Leitura>> leituras)
        : letras_(std::move(letras)), leituras_(std::move(leituras)) {}
    Result<std::string> Letters() override { return letras_; }
    DriveType Type(char letter) override {
        const auto& l = de(letter);
        return l ? l->type : DriveType::Fixed;
    }
    Result<void> VolumeInformation(char letter) override {
        const auto& l = de(letter);
        if (!l) return Fail(l.error());
        return l->info;
    }
    Result<FreeSpace> Space(char letter) override {
        const auto& l = de(letter);
        if (!l) return Fail(l.error());
        return l->space;
    }

  private:
    const Result<Leitura>& de(char letter) const { return leituras_.at(letras_.find(letter)); }
    std::string letras_;
    std::vector<Result<Leitura>> leituras_;
};

}  // namespace

Result<std::vector<DiskStats>> ListDrives(DriveSource& src) {
    auto letters = src.Letters();
    if (!letters) return Fail(Wrap(letters.error(), "collector: disk partitions: "));

    std::vector<char> considered;
    std::vector<std::string> warnings;
    for (const char letter : *letters) {
        if (letter < 'A' || letter > 'Z') continue;
        const DriveType type = src.Type(letter);
        switch (type) {
            case DriveType::NoRootDir:
            case DriveType::RAMDisk:
                continue;
            case DriveType::Unknown:
                warnings.push_back(fmt::format("{}: tipo de unidade desconhecido", letter));
                continue;
            case DriveType::Removable:
            case DriveType::Fixed:
            case DriveType::Remote:
            case DriveType::CDROM:
                break;
        }
        if (auto info = src.VolumeInformation(letter); !info) {
            // No medium in a removable or optical drive is normal; a fixed or network drive that cannot
            // answer means the list would be incomplete.
            if (type == DriveType::Removable || type == DriveType::CDROM) continue;
            warnings.push_back(fmt::format("{}: {}", letter, info.error().Text()));
            continue;
        }
        considered.push_back(letter);
    }
    if (!warnings.empty()) {
        return Failf("collector: disk partitions: {}", fmt::join(warnings, "; "));
    }

    std::vector<DiskStats> out;
    for (const char letter : considered) {
        auto space = src.Space(letter);
        if (!space) continue;
        out.push_back(detail::MakeDiskStats(std::string{letter, ':'}, space->totalBytes, space->freeBytes));
    }
    return out;
}

Result<std::vector<DiskStats>> ListDrivesWithDeadline(const Context& ctx,
                                                      const std::shared_ptr<DriveSource>& src,
                                                      SondaDeVolumes& sonda) {
    auto letters = src->Letters();
    if (!letters) return Fail(Wrap(letters.error(), "collector: disk partitions: "));
    std::string letras;
    std::vector<std::string> volumes;
    for (const char letter : *letters) {
        if (letter < 'A' || letter > 'Z' || letras.find(letter) != std::string::npos) continue;
        letras.push_back(letter);
        volumes.push_back(std::string{letter, ':'});
    }
    // Only what ListDrives would ask of each drive, in the same order.
    auto leituras =
        sonda.Consultar<Leitura>(ctx, volumes, [src](const std::string& volume) -> Result<Leitura> {
            const char letter = volume[0];
            Leitura l;
            l.type = src->Type(letter);
            if (!considerado(l.type)) return l;
            l.info = src->VolumeInformation(letter);
            if (l.info) l.space = src->Space(letter);
            return l;
        });
    if (!leituras) return Fail(leituras.error());
    Lidas lidas(std::move(letras), std::move(*leituras));
    return ListDrives(lidas);
}

}  // namespace vorn::collector
