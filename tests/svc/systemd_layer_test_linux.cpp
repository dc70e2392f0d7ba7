/*
 * Drives the Linux service layer against a temporary unit folder and a shell script in place of
 * systemctl, so the machine's own units stay untouched. The fixture builds both before each test;
 * the layer writes or removes unit files in that folder and runs the script, which appends its
 * arguments to a log that calls() reads back. The tests then compare the unit text, the logged
 * commands and the error texts. The UnitText tests need no fixture, since they only look at the
 * returned text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/files.hpp"
#include "svc/systemd_layer.hpp"

namespace vorn::svc {
namespace {

// A temporary unit folder and a stub systemctl that records its arguments and fails for "start" when the
// marker file "fail-start" exists.
class SystemdLayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name together keep runs that overlap out of each other's
        // folder.
        dir_ = fs::temp_directory_path() / ("vorn-systemd-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "units");
        stub_ = dir_ / "systemctl";
        // The stream is a temporary that closes at the end of this statement. The script is
        // therefore complete before it runs, and Linux refuses to execute a file that is still
        // open for writing.
        std::ofstream(stub_) << "#!/bin/sh\n"
                                "echo \"$*\" >> '"
                             << (dir_ / "calls").string()
                             << "'\n"
                                "[ \"$1\" = start ] && [ -e '"
                             << (dir_ / "fail-start").string()
                             << "' ] && exit 3\n"
                                "exit 0\n";
        fs::permissions(stub_, fs::perms::owner_all);
        layer_ = NewSystemdLayer((dir_ / "units").string(), stub_.string());
        def_ = Definition{"VornAgent", "Talmeq - Agente de Monitoramento", "Coleta tudo.",
                          "/opt/Talmeq/Vorn Suporte/vorn-agent"};
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A log that cannot be read, as before the first systemctl call, counts as no calls.
    std::string calls() const { return ReadFile(dir_ / "calls").value_or(""); }

    fs::path dir_, stub_;
    std::unique_ptr<ServiceLayer> layer_;
    Definition def_;
};

TEST_F(SystemdLayerTest, InstallWritesTheUnitAndEnablesIt) {
    ASSERT_TRUE(layer_->Install(def_).has_value());
    const std::string unit = ReadFile(dir_ / "units" / "VornAgent.service").value();
    EXPECT_NE(unit.find("Description=Talmeq - Agente de Monitoramento\n"), std::string::npos);
    EXPECT_NE(unit.find("ExecStart=\"/opt/Talmeq/Vorn Suporte/vorn-agent\"\n"), std::string::npos);
    EXPECT_NE(unit.find("WantedBy=multi-user.target"), std::string::npos);
    // An agent that dies is started again, a few seconds later, so its bridge comes back with it.
    EXPECT_NE(unit.find("\nRestart=on-failure\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nRestartSec=5\n"), std::string::npos) << unit;
    // The two position checks place the restart settings after [Service] and before [Install],
    // because systemd honours them only in the service section.
    EXPECT_LT(unit.find("[Service]"), unit.find("Restart=on-failure"));
    EXPECT_GT(unit.find("[Install]"), unit.find("RestartSec=5"));
    // The exact log also shows that Install reloads before enabling and does not start the
    // service.
    EXPECT_EQ(calls(), "daemon-reload\nenable VornAgent.service\n");
}

TEST_F(SystemdLayerTest, SecondInstallSaysAlreadyExists) {
    ASSERT_TRUE(layer_->Install(def_).has_value());
    auto again = layer_->Install(def_);
    ASSERT_FALSE(again.has_value());
    EXPECT_NE(again.error().Text().find("already exists"), std::string::npos) << again.error().Text();
}

TEST_F(SystemdLayerTest, UninstallRemovesTheUnitAndFailsWhenAbsent) {
    ASSERT_TRUE(layer_->Install(def_).has_value());
    ASSERT_TRUE(layer_->Uninstall(def_).has_value());
    EXPECT_FALSE(fs::exists(dir_ / "units" / "VornAgent.service"));
    EXPECT_FALSE(layer_->Uninstall(def_).has_value());
}

TEST_F(SystemdLayerTest, RestartIsStopThenStartAndReportsFailures) {
    ASSERT_TRUE(layer_->Restart(def_).has_value());
    EXPECT_EQ(calls(), "stop VornAgent.service\nstart VornAgent.service\n");
    // The marker appears only after Restart has succeeded, so just the Start below meets exit code
    // 3, which must show up in its error text.
    std::ofstream(dir_ / "fail-start") << "";
    auto r = layer_->Start(def_);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "systemctl start: código de saída 3");
}

// The default 1,024 handles are too few for a service whose loopback server may hold connections beside the
// monitoring loop's files, pipes and sockets.
TEST(UnitText, RaisesTheHandleLimit) {
    const std::string unit = UnitText(Definition{"X", "X", "d", "/opt/agent"});
    EXPECT_NE(unit.find("[Service]\nType=simple\nLimitNOFILE=16384\n"), std::string::npos) << unit;
}

TEST(UnitText, EscapesQuotesAndPercentInTheExecutablePath) {
    // In a unit file a bare quote would end the quoted path and a single percent sign would begin
    // a specifier, so a"b%c has to become a\"b%%c.
    const std::string unit = UnitText(Definition{"X", "X", "d", "/opt/a\"b%c/agent"});
    EXPECT_NE(unit.find("ExecStart=\"/opt/a\\\"b%%c/agent\"\n"), std::string::npos) << unit;
}

}  // namespace
}  // namespace vorn::svc
