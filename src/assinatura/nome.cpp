// RFC 2253 text of a distinguished name. Written by hand so both builds print the same text: OpenSSL's
// RFC 2253 printer escapes every non-ASCII byte and names attributes RFC 2253 does not list (emailAddress),
// and CertNameToStr quotes values instead of escaping them; neither is the RFC's form.
#include <fmt/format.h>

#include <array>
#include <string>
#include <utility>

#include "assinatura/verificacao.hpp"
#include "base/crypto.hpp"

namespace vorn::assinatura {
namespace {

// The attribute types RFC 2253 section 2.3 names; every other type is written as its dotted OID.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kNomesCurtos{{
    {"2.5.4.3", "CN"},
    {"2.5.4.7", "L"},
    {"2.5.4.8", "ST"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"2.5.4.6", "C"},
    {"2.5.4.9", "STREET"},
    {"0.9.2342.19200300.100.1.25", "DC"},
    {"0.9.2342.19200300.100.1.1", "UID"},
}};

std::string_view nomeCurto(std::string_view oid) {
    for (const auto& [o, nome] : kNomesCurtos) {
        if (o == oid) return nome;
    }
    return {};
}

// Section 2.4: the special characters, a leading '#' or space and a trailing space take a backslash; control
// bytes are written as a backslash and two hex digits so the text stays printable.
void escapar(std::string& out, std::string_view valor) {
    for (std::size_t i = 0; i < valor.size(); ++i) {
        const char c = valor[i];
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            out += fmt::format("\\{:02X}", u);
            continue;
        }
        const bool especial =
            c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' || c == '>' || c == ';';
        const bool borda = (i == 0 && (c == '#' || c == ' ')) || (i + 1 == valor.size() && c == ' ');
        if (especial || borda) out.push_back('\\');
        out.push_back(c);
    }
}

}  // namespace

std::string nomeRfc2253(const std::vector<Rdn>& nome) {
    std::string out;
    for (auto rdn = nome.rbegin(); rdn != nome.rend(); ++rdn) {
        if (rdn != nome.rbegin()) out.push_back(',');
        for (std::size_t i = 0; i < rdn->size(); ++i) {
            const Atributo& a = (*rdn)[i];
            if (i > 0) out.push_back('+');
            const std::string_view curto = nomeCurto(a.oid);
            out += curto.empty() ? std::string_view(a.oid) : curto;
            out.push_back('=');
            // A type without a name, or a value without text, is written as '#' and its DER in hex.
            if (curto.empty() || !a.texto) {
                out.push_back('#');
                out += HexEncode(a.der);
            } else {
                escapar(out, *a.texto);
            }
        }
    }
    return out;
}

std::string primeiroValor(const std::vector<Rdn>& nome, std::string_view oid) {
    for (const Rdn& rdn : nome) {
        for (const Atributo& a : rdn) {
            if (a.oid == oid && a.texto) return *a.texto;
        }
    }
    return {};
}

}  // namespace vorn::assinatura
