// What a local client sends the bridge besides the HTTP framing: the JSON bodies of POST /chamados and
// POST /mensagens, the query of GET /mensagens and POST /anexo and the attachment name of GET /anexo/{id},
// each read as its route reads it and passed on as the route passes it to the monitoring server. Input: one
// byte choosing the route, then the body, the query text or the decoded name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "broker/broker.hpp"
#include "fake_http.hpp"
#include "httpd/server.hpp"
#include "transport/client.hpp"
#include "transport/support_records.hpp"

using namespace vorn;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const std::size_t route = in.Choice(5);
    const std::string_view rest = in.Rest();
    switch (route) {
        case 0: {  // POST /chamados
            auto j = broker::decodeBody(rest);
            if (!j) break;
            auto a = transport::DecodeAbertura(*j);
            if (a) (void)DumpCompact(transport::ToJson(*a));
            break;
        }
        case 1: {  // POST /mensagens
            auto j = broker::decodeBody(rest);
            if (j) (void)broker::decodeEnvio(*j);
            break;
        }
        case 2: {  // GET /mensagens?after=..&ticket=..
            (void)broker::parseAfter(httpd::QueryValue(rest, "after"));
            (void)transport::QueryEscape(httpd::QueryValue(rest, "ticket").value_or(""));
            break;
        }
        case 3: {  // POST /anexo?ticket=..
            (void)transport::QueryEscape(httpd::QueryValue(rest, "ticket").value_or(""));
            break;
        }
        default: {  // GET /anexo/{id}: the name is escaped into the server's path, and the path that is
                    // signed must be the name again
            const std::string path = "/v1/support/attachments/" + transport::PathEscape(rest);
            auto signedPath = transport::decodedPath("http://127.0.0.1:1" + path);
            if (!signedPath || *signedPath != "/v1/support/attachments/" + std::string(rest)) std::abort();
            break;
        }
    }
    return 0;
}
