// Command lines and the arguments a Windows program receives from them; checked against the splitter on
// both platforms and against CommandLineToArgvW under Wine.
#pragma once

#include <string>
#include <vector>

namespace vorn::elevate::test {

struct CasoDeLinha {
    std::string linha;
    std::vector<std::string> args;
};

inline const std::vector<CasoDeLinha> kCasosDeLinha = {
    {"", {}},
    {" \t ", {}},
    {"provision", {"provision"}},
    {R"(provision -server="https://crm.exemplo.com.br" -code=R4TW9PNC)",
     {"provision", "-server=https://crm.exemplo.com.br", "-code=R4TW9PNC"}},
    {"--uninstall-panel 4242", {"--uninstall-panel", "4242"}},
    {"\ta \t b ", {"a", "b"}},
    {R"(C:\Program Files\x)", {R"(C:\Program)", R"(Files\x)"}},
    {R"("C:\Program Files\x" y)", {R"(C:\Program Files\x)", "y"}},
    {R"(a "" b)", {"a", "", "b"}},
    {R"(a\"b)", {R"(a"b)"}},
    {R"(a\\"b c")", {R"(a\b c)"}},
    {R"(a\\\"b)", {R"(a\"b)"}},
    {R"(a\\b)", {R"(a\\b)"}},
    {R"("a b\\" c)", {R"(a b\)", "c"}},
    {R"(x"y z"w)", {"xy zw"}},
};

}  // namespace vorn::elevate::test
