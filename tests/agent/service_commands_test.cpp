/*
 * Exercises provisioning and the service control commands with a FakeLayer in place of the
 * system's service manager. Provisioning works on a real data folder: it checks the address and
 * the code, saves the configuration, then installs, stops and starts the service. The tests read
 * the saved file back through config::Load and compare the recorded calls, the output and the exit
 * code.
 */
#include "agent/service_commands.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "config/config.hpp"
#include "store/store.hpp"
#include "tests/agent/fake_service_layer.hpp"
#include "tests/support/data_dir.hpp"

namespace vorn::agent {
namespace {

class ProvisionTest : public ::testing::Test, protected vorn::test::DataDirTest {
  protected:
    int run(const std::vector<std::string>& args) {
        // Cleared so that each comparison sees a single run. The layer's calls are not cleared
        // here and add up over several runs in one test.
        out_.str("");
        err_.str("");
        return runProvision(args, layer_, out_, err_, at_);
    }

    FakeLayer layer_;
    std::ostringstream out_, err_;
};

const char* const kAddressMsg =
    "provision: endereço do servidor inválido — use algo como https://monitor.exemplo.com.br\n";
const char* const kCodeMsg = "provision: o código de instalação tem 8 caracteres, como R4TW-9PNC\n";

TEST_F(ProvisionTest, SavesNormalisedValuesThenRegistersStopsAndStarts) {
    // Both values are normalised: the two trailing slashes go, and the code loses its spaces and
    // hyphen and is put in upper case.
    ASSERT_EQ(run({"-server", "https://crm.exemplo.com/api//", "-code", "  r4tw-9pnc "}), 0) << err_.str();
    EXPECT_EQ(out_.str(), "provision: ok\n");
    // The stop comes before the start so that a service already running begins again with the new
    // configuration.
    EXPECT_EQ(layer_.calls, (std::vector<std::string>{"install", "stop", "start"}));
    auto cfg = config::Load(dataDir_).value();
    EXPECT_EQ(cfg.ServerURL, "https://crm.exemplo.com/api");
    EXPECT_EQ(cfg.EnrollToken, "R4TW9PNC");
}

TEST_F(ProvisionTest, RefusalsWriteNothing) {
    struct Case {
        std::vector<std::string> args;
        const char* msg;
    };
    // Plain http to a public address is refused, as are a space, an ampersand or a percent sign in
    // the path. The last code has seven characters once its hyphen is removed, one short of the
    // eight required.
    const Case cases[] = {
        {{}, kAddressMsg},  // neither configuration nor credential
        {{"-server=http://8.8.8.8", "-code=R4TW9PNC"}, kAddressMsg},
        {{"-server=https://a.b/x y", "-code=R4TW9PNC"}, kAddressMsg},
        {{"-server=https://a.b/x&y", "-code=R4TW9PNC"}, kAddressMsg},
        {{"-server=https://a.b/%41", "-code=R4TW9PNC"}, kAddressMsg},
        {{"-server=https://a.b"}, kCodeMsg},
        {{"-server=https://a.b", "-code=R4TW-9PN"}, kCodeMsg},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.args), 1) << c.args.size();
        EXPECT_EQ(err_.str(), c.msg);
        EXPECT_EQ(out_.str(), "");
        // Checked after each row; the rows share one folder, so a file left by one would show up
        // in the next.
        EXPECT_FALSE(fs::exists(dataDir_ / "config.json"));
        EXPECT_TRUE(layer_.calls.empty());
    }
}

TEST_F(ProvisionTest, HttpIsAcceptedForPrivateAddresses) {
    ASSERT_EQ(run({"-server=http://192.168.1.10:8080", "-code=R4TW9PNC"}), 0) << err_.str();
    EXPECT_EQ(config::Load(dataDir_).value().ServerURL, "http://192.168.1.10:8080");
}

TEST_F(ProvisionTest, AnEnrolledMachineIsReprovisionedWithoutFlags) {
    // The stored credential takes the place of an installation code, and the saved configuration
    // supplies the address, so no flag is needed.
    ASSERT_TRUE(store::Save(at_, "m", "k").has_value());
    config::Config saved;
    saved.ServerURL = "https://crm.exemplo.com";
    // An arbitrary value that shows provisioning keeps settings it was not asked to change.
    saved.MetricsIntervalSeconds = 9;
    ASSERT_TRUE(config::Save(dataDir_, saved).has_value());
    ASSERT_EQ(run({}), 0) << err_.str();
    auto cfg = config::Load(dataDir_).value();
    EXPECT_EQ(cfg.ServerURL, "https://crm.exemplo.com");
    EXPECT_EQ(cfg.EnrollToken, "");
    EXPECT_EQ(cfg.MetricsIntervalSeconds, 9);
    EXPECT_EQ(layer_.calls, (std::vector<std::string>{"install", "stop", "start"}));
}

TEST_F(ProvisionTest, ServiceLayerOutcomes) {
    struct Case {
        const char* name;
        std::map<std::string, Error> fail;
        int code;
        std::string err;
    };
    // An install error saying that the service already exists is passed over, even in this mixed
    // case, and so is a failed stop. Other install errors and a failed start end the command with
    // 1.
    const Case cases[] = {
        {"registered already",
         {{"install", Error("service VornAgent Already Exists")}, {"stop", Error("not running")}},
         0,
         ""},
        {"install fails",
         {{"install", Error("acesso negado")}},
         1,
         "provision: registrar serviço: acesso negado\n"},
        {"start fails",
         {{"start", Error("tempo esgotado")}},
         1,
         "provision: iniciar serviço: tempo esgotado\n"},
    };
    for (const auto& c : cases) {
        layer_.calls.clear();
        // Replaces the whole map, so errors of the previous row do not carry over.
        layer_.fail = c.fail;
        EXPECT_EQ(run({"-server=https://a.b", "-code=R4TW9PNC"}), c.code) << c.name;
        EXPECT_EQ(err_.str(), c.err) << c.name;
        // The configuration is saved before any service step, whatever happens there.
        EXPECT_EQ(config::Load(dataDir_).value().EnrollToken, "R4TW9PNC") << c.name;
    }
}

TEST(ControlService, PrintsOkOrTheFailure) {
    FakeLayer layer;
    layer.fail.emplace("stop", Error("o serviço não está em execução"));
    // Neither stream is cleared between the two commands, so the comparisons also show that a
    // success writes nothing to standard error.
    std::ostringstream out, err;
    EXPECT_EQ(controlService("restart", layer, out, err), 0);
    EXPECT_EQ(out.str(), "restart: ok\n");
    EXPECT_EQ(controlService("stop", layer, out, err), 1);
    EXPECT_EQ(err.str(), "stop falhou: o serviço não está em execução\n");
    EXPECT_EQ(layer.calls, (std::vector<std::string>{"restart", "stop"}));
}

}  // namespace
}  // namespace vorn::agent
