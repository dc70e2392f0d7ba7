// A query source answering from a table, for the inventory's queries.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "collector/inventory_query.hpp"

namespace vorn::collector {

// Answers each query by its class; records what was asked, in order, as "namespace: WQL".
class FakeSource final : public QuerySource {
  public:
    std::map<std::string, Result<std::vector<Row>>> answers;
    std::vector<std::string> asked;
    std::vector<std::string> classes;
    std::function<void(const Query&)> afterQuery;

    Result<std::vector<Row>> Run(const Query& q) override {
        asked.push_back(q.ns + ": " + q.Text());
        classes.push_back(q.className);
        if (afterQuery) afterQuery(q);
        auto it = answers.find(q.className);
        if (it == answers.end()) return std::vector<Row>{};
        return it->second;
    }
};

}  // namespace vorn::collector
