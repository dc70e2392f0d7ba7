// GMock doubles of the Service Control Manager interface, for the service layer's tests. Every manager and
// service handle counts itself in an `open` counter while it exists, so a test can tell that the layer
// closed what it opened.
#pragma once

#include <gmock/gmock.h>

#include <memory>
#include <string>

#include "svc/scm.hpp"

namespace vorn::test {

// Stands in for one opened service. The code under test owns it through a unique_ptr, so dropping
// that pointer is what lowers the counter.
class MockScmService : public svc::scm::Service {
  public:
    // With one counter shared by a manager and one service, it goes 0, 1, 2 and is back at 0 once
    // both are destroyed.
    explicit MockScmService(int& open) : open_(open) { ++open_; }
    ~MockScmService() override { --open_; }
    // An implicit copy would skip the increment but still decrement, leaving the count too low.
    MockScmService(const MockScmService&) = delete;
    MockScmService& operator=(const MockScmService&) = delete;

    MOCK_METHOD(svc::scm::Outcome<>, Start, (), (override));
    MOCK_METHOD(svc::scm::Outcome<>, Stop, (), (override));
    MOCK_METHOD(svc::scm::Outcome<svc::scm::State>, Query, (), (override));
    MOCK_METHOD(svc::scm::Outcome<>, Delete, (), (override));
    MOCK_METHOD(svc::scm::Outcome<>, SetDescription, (const std::string& text), (override));

  private:
    // Held by reference, so the test's counter must outlive the mock.
    int& open_;
};

class MockScmManager : public svc::scm::Manager {
  public:
    explicit MockScmManager(int& open) : open_(open) { ++open_; }
    ~MockScmManager() override { --open_; }
    MockScmManager(const MockScmManager&) = delete;
    MockScmManager& operator=(const MockScmManager&) = delete;

    // The result holds a move-only unique_ptr, so an action has to move it out or build a new one
    // for each call.
    MOCK_METHOD(svc::scm::Outcome<std::unique_ptr<svc::scm::Service>>, Open,
                (const std::string& name, std::uint32_t access), (override));
    MOCK_METHOD(svc::scm::Outcome<std::unique_ptr<svc::scm::Service>>, Create,
                (const svc::scm::NewService& service), (override));

  private:
    int& open_;
};

// The entry point a test sets up first: Connect hands out the manager, whose Open and Create hand
// out services. It keeps no counter itself.
class MockScmApi : public svc::scm::Api {
  public:
    MOCK_METHOD(svc::scm::Outcome<std::unique_ptr<svc::scm::Manager>>, Connect, (std::uint32_t access),
                (override));
    MOCK_METHOD(svc::scm::Outcome<>, Dispatch, (const std::string& name, std::function<void()> main),
                (override));
    MOCK_METHOD(svc::scm::Outcome<std::unique_ptr<svc::scm::StatusReporter>>, RegisterHandler,
                (const std::string& name, std::function<bool(svc::scm::Control)> handler), (override));
    MOCK_METHOD(std::unique_ptr<svc::scm::Registration>, OnConsoleInterrupt,
                (std::function<void()> onInterrupt), (override));
    // Without an action set by the test, gMock returns false here.
    MOCK_METHOD(bool, StartedByServiceManager, (), (override));
};

}  // namespace vorn::test
