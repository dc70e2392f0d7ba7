// An Elevator that records what it was asked to start and answers as told.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "elevate/elevate.hpp"

namespace vorn::client::test {

struct Pedido {
    std::string modo;  // "run" or "wait"
    std::string file;
    std::string parameters;
    std::chrono::milliseconds limit{0};
    friend bool operator==(const Pedido&, const Pedido&) = default;
    friend void PrintTo(const Pedido& p, std::ostream* os) {
        *os << p.modo << " " << p.file << " [" << p.parameters << "] " << p.limit.count() << "ms";
    }
};

class ElevadorFalso : public elevate::Elevator {
  public:
    Result<void> resposta{};  // what every call answers
    std::vector<Pedido> pedidos;

    Result<void> RunElevated(const std::string& file, const std::string& parameters) override {
        pedidos.push_back({"run", file, parameters, {}});
        return resposta;
    }
    Result<void> RunElevatedWait(const std::string& file, const std::string& parameters,
                                 std::chrono::milliseconds limit) override {
        pedidos.push_back({"wait", file, parameters, limit});
        return resposta;
    }
};

}  // namespace vorn::client::test
