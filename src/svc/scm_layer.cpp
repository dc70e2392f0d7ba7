#include "svc/scm_layer.hpp"

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "base/context.hpp"

namespace vorn::svc {
namespace {

using scm::Errc;
using scm::State;
using SteadyTime = std::chrono::steady_clock::time_point;

Error failure(const char* what, const scm::Failure& f) {
    return Errorf("{}: {}", what, f.text);
}

std::uint32_t number(State s) {
    return static_cast<std::uint32_t>(s);
}

// One run of the service under the manager: the dispatcher's service main and the control handler. The
// handler runs on the dispatcher's thread, the service main on its own; the status reports of both go
// through one lock, and nothing is reported after "stopped".
class ServiceRun {
  public:
    ServiceRun(scm::Api& api, std::string name, Program& program)
        : api_(api), name_(std::move(name)), program_(program) {}

    void Main() {
        auto reporter = api_.RegisterHandler(name_, [this](scm::Control c) { return onControl(c); });
        if (!reporter) {
            result_ = Fail(failure("registrar o controle do serviço", reporter.error()));
            return;
        }
        {
            std::lock_guard lock(mu_);
            reporter_ = std::move(*reporter);
        }
        report(State::StartPending);
        if (auto s = program_.Start(); !s) {
            result_ = s;
            report(State::Stopped, scm::kServiceSpecificError);
            return;
        }
        report(State::Running);
        stop_.Ctx().Wait();
        result_ = program_.Stop();
        // The manager lets the process end once it hears "stopped", and the next start of the service may
        // follow at once: the program's work (its tasks, the bridge's shutdown) must be over by then.
        if (result_) {
            for (std::uint32_t checkPoint = 1; !program_.Wait(kScmStopProgress); ++checkPoint) {
                report(State::StopPending, 0, checkPoint);
            }
        }
        report(State::Stopped);
    }

    [[nodiscard]] Result<void> Returned() const { return result_; }

  private:
    bool onControl(scm::Control c) {
        switch (c) {
            case scm::Control::Stop:
            case scm::Control::Shutdown:
                // Reported before the service main can go on to report its own progress.
                report(State::StopPending);
                stop_.Cancel();
                return true;
            case scm::Control::Interrogate:
                return true;
            case scm::Control::Other:
                break;
        }
        return false;
    }

    void report(State state, std::uint32_t exitCode = 0, std::uint32_t checkPoint = 0) {
        std::lock_guard lock(mu_);
        if (reporter_ == nullptr || stopped_) return;
        const bool settled = state == State::Running || state == State::Stopped;
        reporter_->Report(scm::Status{
            .state = state,
            .acceptsStop = state == State::Running,
            .exitCode = exitCode,
            .checkPoint = checkPoint,
            .waitHint = settled ? std::chrono::milliseconds(0) : kScmWaitHint,
        });
        stopped_ = state == State::Stopped;
    }

    scm::Api& api_;
    const std::string name_;
    Program& program_;
    const CancelScope stop_ = WithCancel(Context::Background());
    Result<void> result_;
    std::mutex mu_;
    std::unique_ptr<scm::StatusReporter> reporter_;
    bool stopped_ = false;
};

class ScmLayer final : public ServiceLayer {
  public:
    ScmLayer(std::unique_ptr<scm::Api> api, Clock& clock) : api_(std::move(api)), clock_(clock) {}

    Result<void> Install(const Definition& def) override {
        auto m = connect(scm::kManagerAllAccess);
        if (!m) return Fail(m.error());
        // Quoted, so a path with spaces ("Vorn Suporte") is not split into a program and its arguments.
        const scm::NewService wanted{
            .name = def.name, .displayName = def.displayName, .commandLine = "\"" + def.executable + "\""};
        // A registration removed a moment ago (uninstall, then install again) is marked for deletion until
        // its last handle closes and its process has ended; that takes moments, so wait for it.
        const SteadyTime until = deadline();
        auto s = (*m)->Create(wanted);
        while (!s && s.error().code == Errc::MarkedForDelete && clock_.Monotonic() < until) {
            pause();
            s = (*m)->Create(wanted);
        }
        if (!s) {
            if (s.error().code == Errc::ServiceExists) return Failf("service {} already exists", def.name);
            return Fail(failure("criar o serviço", s.error()));
        }
        if (auto d = (*s)->SetDescription(def.description); !d) {
            Error err = failure("gravar a descrição do serviço", d.error());
            (void)(*s)->Delete();
            return Fail(err);
        }
        return {};
    }

    Result<void> Uninstall(const Definition& def) override {
        auto s = openService(def, scm::kServiceDelete);
        if (!s) return Fail(s.error());
        if (auto d = (*s)->Delete(); !d) return Fail(failure("remover o serviço", d.error()));
        return {};
    }

    Result<void> Start(const Definition& def) override {
        auto s = openService(def, scm::kServiceStart | scm::kServiceQueryStatus);
        if (!s) return Fail(s.error());
        if (auto r = (*s)->Start(); !r) return Fail(failure("iniciar o serviço", r.error()));
        return waitForState(**s, State::Running);
    }

    Result<void> Stop(const Definition& def) override {
        auto s = openService(def, scm::kServiceStop | scm::kServiceQueryStatus);
        if (!s) return Fail(s.error());
        // A pending service refuses controls. One still starting (at boot, or just started by another
        // command) is stopped once its start is over; one already stopping only needs waiting for.
        const SteadyTime until = deadline();
        while (true) {
            auto r = (*s)->Stop();
            if (r) break;
            if (r.error().code != Errc::CannotAcceptControl)
                return Fail(failure("parar o serviço", r.error()));
            auto st = (*s)->Query();
            if (!st) return Fail(failure("consultar o serviço", st.error()));
            if (*st == State::StopPending || *st == State::Stopped) break;
            if (clock_.Monotonic() >= until) return Fail(failure("parar o serviço", r.error()));
            pause();
        }
        return waitForState(**s, State::Stopped);
    }

    Result<void> Restart(const Definition& def) override {
        if (auto r = Stop(def); !r) return r;
        return Start(def);
    }

    bool Interactive() override { return !api_->StartedByServiceManager(); }

    // The dispatcher itself says whether the manager started this process: it fails at once for a program
    // started from a console. That is the reliable test; Interactive() only chooses where log lines are
    // mirrored.
    Result<void> Run(const Definition& def, Program& program) override {
        ServiceRun run(*api_, def.name, program);
        if (auto d = api_->Dispatch(def.name, [&run] { run.Main(); }); !d) {
            if (d.error().code == Errc::NotStartedByManager) return runForeground(program);
            return Fail(failure("StartServiceCtrlDispatcher", d.error()));
        }
        return run.Returned();
    }

  private:
    Result<std::unique_ptr<scm::Manager>> connect(std::uint32_t access) {
        auto m = api_->Connect(access);
        if (!m) return Fail(failure("abrir o gerenciador de serviços", m.error()));
        return std::move(*m);
    }

    Result<std::unique_ptr<scm::Service>> openService(const Definition& def, std::uint32_t access) {
        auto m = connect(scm::kManagerConnect);
        if (!m) return Fail(m.error());
        auto s = (*m)->Open(def.name, access);
        if (!s) {
            if (s.error().code == Errc::ServiceDoesNotExist)
                return Failf("service {} is not installed", def.name);
            return Fail(failure("abrir o serviço", s.error()));
        }
        return std::move(*s);
    }

    // Polls until the service is in `wanted`. A service that stops while it should be starting has failed
    // to start: that is told at once instead of at the end of the wait.
    Result<void> waitForState(scm::Service& s, State wanted) {
        const SteadyTime until = deadline();
        while (true) {
            auto st = s.Query();
            if (!st) return Fail(failure("consultar o serviço", st.error()));
            if (*st == wanted) return {};
            const bool failedToStart = wanted == State::Running && *st == State::Stopped;
            if (failedToStart || clock_.Monotonic() >= until) {
                return Failf("o serviço não chegou ao estado {} (está em {})", number(wanted), number(*st));
            }
            pause();
        }
    }

    Result<void> runForeground(Program& program) {
        const CancelScope interrupted = WithCancel(Context::Background());
        const auto registration = api_->OnConsoleInterrupt([&interrupted] { interrupted.Cancel(); });
        Result<void> r = program.Start();
        if (r) {
            interrupted.Ctx().Wait();
            r = program.Stop();
        }
        return r;
    }

    SteadyTime deadline() { return Depois(clock_.Monotonic(), kScmStateLimit); }
    void pause() { (void)clock_.WaitUntil(Context::Background(), Depois(clock_.Monotonic(), kScmPoll)); }

    std::unique_ptr<scm::Api> api_;
    Clock& clock_;
};

}  // namespace

std::unique_ptr<ServiceLayer> NewScmLayer(std::unique_ptr<scm::Api> api, Clock& clock) {
    return std::make_unique<ScmLayer>(std::move(api), clock);
}

}  // namespace vorn::svc
