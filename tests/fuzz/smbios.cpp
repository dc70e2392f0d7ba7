// The firmware's SMBIOS structure table (/sys/firmware/dmi/tables/DMI) as the Linux inventory reads it: the
// memory records, the memory classes answered from them and the inventory that carries them to the server.
// Input: the table. It is written to a private temporary folder for the Linux query source to read; every
// other query of the inventory fails at once.
#include "collector/smbios.hpp"

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "collector/inventory.hpp"
#include "collector/inventory_sysfs.hpp"

using namespace vorn;

namespace {

// Answers only the two classes made from the SMBIOS table.
class SoMemoria final : public collector::QuerySource {
  public:
    explicit SoMemoria(collector::SysfsSources src) : sysfs_(std::move(src)) {}
    Result<std::vector<collector::Row>> Run(const collector::Query& q) override {
        if (q.className != "Win32_PhysicalMemoryArray" && q.className != "Win32_PhysicalMemory") {
            return Failf("classe não consultada aqui");
        }
        return sysfs_.Run(q);
    }

  private:
    collector::SysfsQuerySource sysfs_;
};

struct Pasta {
    std::filesystem::path dir;
    std::filesystem::path tabela;
    Pasta() {
        std::string modelo = (std::filesystem::temp_directory_path() / "vorn-fuzz-smbios.XXXXXX").string();
        if (mkdtemp(modelo.data()) == nullptr) std::abort();
        dir = modelo;
        tabela = dir / "DMI";
    }
    ~Pasta() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Pasta pasta;
    const std::string_view table(reinterpret_cast<const char*>(data), size);
    if (!collector::ParseSMBIOSMemory(table)) return 0;

    {
        std::ofstream out(pasta.tabela, std::ios::binary | std::ios::trunc);
        out.write(table.data(), static_cast<std::streamsize>(table.size()));
        if (!out) std::abort();
    }
    collector::SysfsSources src;
    src.smbiosTable = pasta.tabela;
    SoMemoria source(std::move(src));
    const auto inv = collector::CollectInventory(
        Context::Background(), source, []() -> Result<std::string> { return std::string("pc-01"); },
        SystemClock());
    (void)collector::EncodeInventory(inv, JsonLayout::Compact);
    return 0;
}
