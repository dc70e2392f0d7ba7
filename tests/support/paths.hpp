// Where a test program finds its fixtures and the helper programs it starts. The values are the build's
// absolute paths; they live in one small object CMake generates for each program (vorn_test_paths), so
// that the clone's folder reaches no other object and a clone elsewhere reuses the compiler cache. A
// program that reads a path its CMakeLists does not give fails to link.
#pragma once

namespace vorn::test {

extern const char* const kFixtures;       // tests/fixtures
extern const char* const kPageSource;     // the client's page sources (src/client/frontend)
extern const char* const kTestChild;      // base_test_child: the child program of the process tests
extern const char* const kAgentExe;       // vorn-agent
extern const char* const kClientExe;      // VornSuporte
extern const char* const kStubTool;       // collector_stub_tool: journalctl and the remote tools' stand-in
extern const char* const kUpdateStub;     // update_stub: the release the update tests swap in
extern const char* const kInstanceProbe;  // client_test_instancia: a second client as far as the guard goes

}  // namespace vorn::test
