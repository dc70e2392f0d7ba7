/*
 * Builds the table that links each name the page calls to the object doing the work. An entry
 * pairs the argument types it expects with a lambda that reads them by position, makes the call
 * and shapes the answer. Nothing runs while the table is built; the work happens when an entry is
 * called. The lambdas do not check the arguments themselves, so the types in .args and the
 * positions read must be changed together.
 */
#include "client/metodos.hpp"

#include <cstdint>
#include <utility>

namespace vorn::client {
namespace {

using enum ArgType;

// Returns a reference into args, which avoids copying long texts but holds only while args lives.
// Position i must exist and be declared String in the entry's .args.
const std::string& texto(const Json& args, std::size_t i) {
    return args[i].get_ref<const std::string&>();
}

// A method that answers nothing (the page reads null).
template <class F>
Method semResposta(F f) {
    // Whatever f returns is dropped, and the answer is a success holding null.
    return {.args = {}, .run = [f = std::move(f)](const Json&) -> Result<Json> {
                f();
                return Json(nullptr);
            }};
}

// A method without arguments whose answer has a JSON form.
template <class F>
Method semArgumentos(F f) {
    // f runs anew on each call, so a reading such as Status is current every time. The answer is
    // always a success: f has no way to return an error through here, and must express one in its
    // own value.
    return {.args = {}, .run = [f = std::move(f)](const Json&) -> Result<Json> { return Json(f()); }};
}

// The one form for every InstallResult answer, whether it comes from Instalacao or from
// Atualizador, so the page can read them all alike.
Json json(const InstallResult& r) {
    return ToJson(r);
}

}  // namespace

// The lambdas refer to the objects behind o, not to o itself, so o may go away once the table is
// returned.
MethodTable MetodosDaPagina(const ObjetosDaPagina& o) {
    App& app = o.app;
    const Suporte& sup = o.suporte;
    const Maquina& maq = o.maquina;
    Atualizador& atu = o.atualizador;
    Instalacao& ins = o.instalacao;

    MethodTable m;
    m["TrazerParaFrente"] = semResposta([&app] { app.TrazerParaFrente(); });
    m["Encerrar"] = semResposta([&app] { app.Encerrar(); });
    // The address is copied into the lambda because it is stored in o by value and would otherwise
    // vanish with it.
    m["AbrirPortal"] = semResposta([&app, portal = o.portal] { app.AbrirEndereco(portal); });

    // The support entries with a run of their own hand back what Suporte returns unchanged,
    // without the wrapping done by semArgumentos.
    m["SupportTickets"] = {.args = {}, .run = [&sup](const Json&) { return sup.SupportTickets(); }};
    m["SupportOpenTicket"] = {.args = {String, String, String, String}, .run = [&sup](const Json& a) {
                                  return sup.SupportOpenTicket(texto(a, 0), texto(a, 1), texto(a, 2),
                                                               texto(a, 3));
                              }};
    // The second argument is declared Integer and read as 64 bits, so a value such as 3000000000
    // is not cut short.
    m["SupportMessages"] = {.args = {String, Integer}, .run = [&sup](const Json& a) {
                                return sup.SupportMessages(texto(a, 0), a[1].get<std::int64_t>());
                            }};
    m["SupportSend"] = {.args = {String, String, String}, .run = [&sup](const Json& a) {
                            return sup.SupportSend(texto(a, 0), texto(a, 1), texto(a, 2));
                        }};
    m["SupportUpload"] = {.args = {String, String, String}, .run = [&sup](const Json& a) {
                              return sup.SupportUpload(texto(a, 0), texto(a, 1), texto(a, 2));
                          }};
    // Up to 22 MB of Base64: written as JSON text in one pass rather than by the generic writer.
    m["SupportAttachment"] = {.args = {String}, .run = {}, .runText = [&sup](const Json& a) {
                                  return sup.SupportAttachmentJson(texto(a, 0));
                              }};
    m["SupportAviso"] = semArgumentos([&sup] { return sup.SupportAviso(); });

    // The type each Maquina method returns picks the ToJson overload. VornDeskID returns plain
    // text and needs none.
    m["Status"] = semArgumentos([&maq] { return ToJson(maq.Status()); });
    m["Metrics"] = semArgumentos([&maq] { return ToJson(maq.Metrics()); });
    m["EventLogs"] = semArgumentos([&maq] { return ToJson(maq.EventLogs()); });
    m["VornDeskID"] = semArgumentos([&maq] { return maq.VornDeskID(); });

    m["InstallService"] = {.args = {String, String}, .run = [&ins](const Json& a) -> Result<Json> {
                               return json(ins.InstallService(texto(a, 0), texto(a, 1)));
                           }};
    m["InstallPanel"] = semArgumentos([&ins] { return json(ins.InstallPanel()); });
    m["PanelStatus"] = semArgumentos([&ins] { return Json(ins.PanelStatus()); });
    m["ServiceConfig"] = semArgumentos([&ins] { return Json(ins.ServiceConfig()); });
    m["ServiceAction"] = {.args = {String}, .run = [&ins](const Json& a) -> Result<Json> {
                              return json(ins.ServiceAction(texto(a, 0)));
                          }};
    m["UninstallPanel"] = {.args = {String}, .run = [&ins](const Json& a) -> Result<Json> {
                               return json(ins.UninstallPanel(texto(a, 0)));
                           }};

    // The check has a JSON form of its own, while applying the update answers with an
    // InstallResult, like the installation methods above.
    m["CheckUpdate"] = semArgumentos([&atu] { return ToJson(atu.CheckUpdate()); });
    m["ApplyUpdate"] = semArgumentos([&atu] { return json(atu.ApplyUpdate()); });
    return m;
}

}  // namespace vorn::client
