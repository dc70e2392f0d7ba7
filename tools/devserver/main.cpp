// vorn-devserver: the reference monitoring server and its operator's command line, both on one SQLite file.
//   serve -listen 127.0.0.1:PORT -db FILE      serve until SIGINT/SIGTERM (PORT 0: the system picks one);
//                                              the first line on stdout is the address
//         [-portal-listen 127.0.0.1:PORT -tls-cert PEM -tls-key PEM]   the portal over HTTPS as well
//   code-create -db FILE -company NAME [-auto-approve]
//   machines -db FILE
//   approve | snapshot | order-inventory | order-uninstall -db FILE -machine ID
//   tickets -db FILE
//   answer -db FILE -ticket N -text T
//   publish -db FILE -version V -file PATH -key KEYFILE           (the monitoring server's way)
//   portal-publish -db FILE -entry servico|cliente -version V -file PATH [-name N]   (the portal)
// One-shot commands print their result on stdout and end with 0, or one line on stderr and 1; bad flags end
// with 2 and the usage.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "commands.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return vorn::devserver::RunCommand(args, std::cout, std::cerr);
}
