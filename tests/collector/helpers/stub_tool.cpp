// A stand-in for the programs the collector runs (journalctl, a remote-access tool's "--get-id"). What it
// does comes from the environment, which the test sets before running it:
//   VORN_STUB=print:<text>   print the text and exit 0
//   VORN_STUB=cat:<path>     print the file and exit 0
//   VORN_STUB=exit:<n>       exit with status n
//   VORN_STUB=hang:<text>    sleep far longer than any test limit, then print the text (a kill never lets it)
//   unset or empty           print nothing, say on standard error that there are no journal files, exit 0
//   VORN_STUB_ARGS=<path>    also write the arguments there, one per line
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (const char* argsFile = std::getenv("VORN_STUB_ARGS"); argsFile != nullptr && *argsFile != '\0') {
        std::ofstream out(argsFile, std::ios::binary);
        for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    }
    const char* env = std::getenv("VORN_STUB");
    const std::string mode = env != nullptr ? env : "";
    const auto colon = mode.find(':');
    const std::string verb = mode.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : mode.substr(colon + 1);
    if (verb == "print") {
        std::cout << arg;
    } else if (verb == "cat") {
        std::ifstream in(arg, std::ios::binary);
        if (!in) return 9;
        std::cout << std::string(std::istreambuf_iterator<char>(in), {});
    } else if (verb == "exit") {
        return std::atoi(arg.c_str());
    } else if (verb == "hang") {
        std::this_thread::sleep_for(std::chrono::seconds(30));
        std::cout << arg;
    } else {
        std::cerr << "No journal files were found.\n";
    }
    return 0;
}
