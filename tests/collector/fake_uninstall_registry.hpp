// An uninstall registry held in maps, counting the lookups made.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "collector/remote_ids.hpp"

namespace vorn::collector {

class FakeRegistry final : public UninstallRegistry {
  public:
    // Adding the same subkey twice lists it twice in SubKeys, while the later location replaces
    // the earlier one.
    void Add(RegistryRoot root, const std::string& key, const std::string& sub, const std::string& location) {
        keys_[{root, key}].push_back(sub);
        locations_[{root, key, sub}] = location;
    }
    std::optional<std::vector<std::string>> SubKeys(RegistryRoot root,
                                                    const std::string& key) const override {
        // Counted before the search, so lookups that find nothing count as well.
        ++calls;
        const auto it = keys_.find({root, key});
        // No value stands for a key that does not exist. Keys come into being only through Add, so
        // a key that is found has at least one subkey.
        if (it == keys_.end()) return std::nullopt;
        return it->second;
    }
    std::string InstallLocation(RegistryRoot root, const std::string& key,
                                const std::string& sub) const override {
        ++calls;
        const auto it = locations_.find({root, key, sub});
        // An unknown subkey and one added with an empty location give the same answer.
        return it == locations_.end() ? std::string{} : it->second;
    }
    // Mutable because both lookups are const. It is one total for SubKeys and InstallLocation
    // together.
    mutable int calls = 0;

  private:
    std::map<std::pair<RegistryRoot, std::string>, std::vector<std::string>> keys_;
    std::map<std::tuple<RegistryRoot, std::string, std::string>, std::string> locations_;
};

}  // namespace vorn::collector
