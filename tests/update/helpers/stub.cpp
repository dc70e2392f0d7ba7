// Stands in for the programs an update starts: the downloaded agent asked for its version, and the
// restart helper. Each run appends its arguments, joined by "|", as one line to the file named by
// VORN_STUB_REGISTRO, so a test sees whether and how it ran. Asked for "version", it prints
// VORN_STUB_VERSAO exactly; VORN_STUB_SAIDA sets the exit status.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (const char* registro = std::getenv("VORN_STUB_REGISTRO"); registro != nullptr) {
        std::string linha;
        for (int i = 1; i < argc; ++i) linha += (i > 1 ? "|" : "") + std::string(argv[i]);
        linha += "\n";
        if (std::FILE* f = std::fopen(registro, "ab"); f != nullptr) {
            std::fwrite(linha.data(), 1, linha.size(), f);
            std::fclose(f);
        }
    }
    if (argc == 2 && std::string(argv[1]) == "version") {
        if (const char* versao = std::getenv("VORN_STUB_VERSAO"); versao != nullptr)
            std::fputs(versao, stdout);
    }
    const char* saida = std::getenv("VORN_STUB_SAIDA");
    return saida != nullptr ? std::atoi(saida) : 0;
}
