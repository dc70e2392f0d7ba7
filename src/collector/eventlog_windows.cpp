// The Windows event-log reader: a structured query over the System and Application logs through wevtapi.dll,
// events fetched 32 handles at a time into one reused array, each rendered as XML and read with XmlLite.
// Both DLLs are loaded from the system directory only (never from the program's folder or the search path)
// on first use; mingw-w64 ships no import library for xmllite.dll, and a missing wevtapi.dll becomes an
// error of the call rather than a failed start of the whole program.
#include <windows.h>
// Headers that need windows.h first.
#include <fmt/format.h>
#include <shlwapi.h>
#include <winevt.h>
#include <wrl/client.h>
#include <xmllite.h>

#include <array>
#include <cwchar>
#include <string>
#include <utility>

#include "base/winstr.hpp"
#include "collector/eventlog.hpp"

namespace vorn::collector {
namespace {

using Microsoft::WRL::ComPtr;

constexpr DWORD kBatch = 32;
constexpr DWORD kNextTimeoutMs = 5000;

template <typename F>
F procAddress(HMODULE m, const char* name) {
    // Through a generic function pointer type, which GCC accepts without a cast-function-type warning.
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(m, name)));
}

HMODULE systemLibrary(const wchar_t* name) {
    return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

struct Wevtapi {
    decltype(&::EvtQuery) query = nullptr;
    decltype(&::EvtNext) next = nullptr;
    decltype(&::EvtRender) render = nullptr;
    decltype(&::EvtClose) close = nullptr;
};

Result<Wevtapi> loadWevtapi() {
    // Kept loaded for the life of the process: the functions are used on every event tick.
    HMODULE m = systemLibrary(L"wevtapi.dll");
    if (m == nullptr) return Failf("carregar wevtapi.dll: {}", WindowsErrorText(GetLastError()));
    Wevtapi api{
        procAddress<decltype(api.query)>(m, "EvtQuery"), procAddress<decltype(api.next)>(m, "EvtNext"),
        procAddress<decltype(api.render)>(m, "EvtRender"), procAddress<decltype(api.close)>(m, "EvtClose")};
    if (api.query == nullptr || api.next == nullptr || api.render == nullptr || api.close == nullptr) {
        return Failf("wevtapi.dll: {}", WindowsErrorText(GetLastError()));
    }
    return api;
}

const Result<Wevtapi>& wevtapi() {
    static const Result<Wevtapi> api = loadWevtapi();
    return api;
}

// Closes an event-log handle with EvtClose on every way out.
class EvtHandle {
  public:
    EvtHandle(const Wevtapi& api, EVT_HANDLE h) noexcept : api_(&api), h_(h) {}
    EvtHandle(EvtHandle&& o) noexcept : api_(o.api_), h_(std::exchange(o.h_, nullptr)) {}
    EvtHandle& operator=(EvtHandle&&) = delete;
    EvtHandle(const EvtHandle&) = delete;
    EvtHandle& operator=(const EvtHandle&) = delete;
    ~EvtHandle() {
        if (h_ != nullptr) api_->close(h_);
    }
    [[nodiscard]] EVT_HANDLE get() const noexcept { return h_; }

  private:
    const Wevtapi* api_;
    EVT_HANDLE h_;
};

Error windowsError(DWORD code) {
    return Error(WindowsErrorText(code));
}

Result<EvtHandle> abrirConsulta(const Time& since) {
    const auto& api = wevtapi();
    if (!api) return Fail(Wrap(api.error(), "collector: eventlog: EvtQuery: "));
    // The query text is ASCII, so its conversion cannot fail.
    const std::wstring query = Widen(buildEventQuery(since));
    EVT_HANDLE h = api->query(nullptr, nullptr, query.c_str(), EvtQueryChannelPath);
    if (h == nullptr) return Fail(Wrap(windowsError(GetLastError()), "collector: eventlog: EvtQuery: "));
    return EvtHandle(*api, h);
}

// The number of handles fetched into `handles`; 0 when the result set is exhausted.
Result<DWORD> proximoLote(const Wevtapi& api, EVT_HANDLE query, std::array<EVT_HANDLE, kBatch>& handles) {
    DWORD returned = 0;
    if (api.next(query, kBatch, handles.data(), kNextTimeoutMs, 0, &returned)) return returned;
    const DWORD err = GetLastError();
    if (err == ERROR_NO_MORE_ITEMS) return 0;
    if (returned > 0) return returned;  // handles that did come back are used and closed like any batch
    return Fail(Wrap(windowsError(err), "collector: eventlog: EvtNext: "));
}

Result<EventEntry> renderEvent(const Wevtapi& api, EVT_HANDLE event) {
    DWORD used = 0;
    DWORD properties = 0;
    api.render(nullptr, event, EvtRenderEventXml, 0, nullptr, &used, &properties);
    if (used == 0) return Failf("collector: eventlog: EvtRender sizing falhou");
    std::wstring buf(used / 2 + 1, L'\0');
    if (!api.render(nullptr, event, EvtRenderEventXml, static_cast<DWORD>(buf.size() * sizeof(wchar_t)),
                    buf.data(), &used, &properties)) {
        return Fail(Wrap(windowsError(GetLastError()), "collector: eventlog: EvtRender: "));
    }
    buf.resize(std::wcslen(buf.c_str()));
    auto x = parseEventXML(Narrow(buf));
    if (!x) return Fail(Wrap(x.error(), "collector: eventlog: parse xml: "));
    return entryFromEventXML(*x);
}

// Renders the batch in order into `out` and closes every handle. An event that does not render is left out:
// one odd event must not hold back the others.
void lerLote(const Wevtapi& api, const std::array<EVT_HANDLE, kBatch>& handles, DWORD count,
             std::vector<EventEntry>& out) {
    for (DWORD i = 0; i < count; ++i) {
        const EvtHandle event(api, handles[i]);
        if (auto e = renderEvent(api, event.get())) out.push_back(std::move(*e));
    }
}

// --- XmlLite ---

using CreateXmlReaderFn = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);

Result<CreateXmlReaderFn> loadXmlLite() {
    HMODULE m = systemLibrary(L"xmllite.dll");
    if (m == nullptr) return Failf("carregar xmllite.dll: {}", WindowsErrorText(GetLastError()));
    auto create = procAddress<CreateXmlReaderFn>(m, "CreateXmlReader");
    if (create == nullptr) return Failf("xmllite.dll: {}", WindowsErrorText(GetLastError()));
    return create;
}

const Result<CreateXmlReaderFn>& xmlLite() {
    static const Result<CreateXmlReaderFn> create = loadXmlLite();
    return create;
}

Error xmlError(const char* step, HRESULT hr) {
    const auto code = static_cast<unsigned long>(hr);
    const std::string text = WindowsErrorText(code);
    return text.empty() ? Errorf("{}: 0x{:08X}", step, code) : Errorf("{}: {} (0x{:08X})", step, text, code);
}

// The reader's current local name or value as UTF-8.
std::wstring_view localName(IXmlReader& r) {
    const wchar_t* s = nullptr;
    UINT n = 0;
    if (FAILED(r.GetLocalName(&s, &n)) || s == nullptr) return {};
    return {s, n};
}

std::string value(IXmlReader& r) {
    const wchar_t* s = nullptr;
    UINT n = 0;
    if (FAILED(r.GetValue(&s, &n)) || s == nullptr) return {};
    return Narrow(std::wstring_view(s, n));
}

// The value of the element's attribute with this local name (any namespace); empty when absent.
std::string attribute(IXmlReader& r, std::wstring_view name) {
    std::string out;
    for (HRESULT hr = r.MoveToFirstAttribute(); hr == S_OK; hr = r.MoveToNextAttribute()) {
        if (localName(r) == name) out = value(r);
    }
    r.MoveToElement();
    return out;
}

// Walks the document keeping the path of local names from the root, and picks out the few elements that
// are read. Text is taken only from direct children of the picked elements, as the record maps it.
class EventXMLReader {
  public:
    explicit EventXMLReader(IXmlReader& r) : r_(r) {}

    Result<eventXML> Read() {
        XmlNodeType type = XmlNodeType_None;
        HRESULT hr = S_OK;
        while ((hr = r_.Read(&type)) == S_OK) {
            Result<void> step;
            switch (type) {
                case XmlNodeType_Element: {
                    const bool empty = r_.IsEmptyElement() != FALSE;
                    enter(std::wstring(localName(r_)));
                    if (empty) step = leave();
                    break;
                }
                case XmlNodeType_EndElement:
                    step = leave();
                    break;
                case XmlNodeType_Text:
                case XmlNodeType_CDATA:
                case XmlNodeType_Whitespace:
                    if (text_ != nullptr && path_.size() == 3) *text_ += value(r_);
                    break;
                default:
                    break;
            }
            if (!step) return Fail(step.error());
        }
        if (FAILED(hr)) return Fail(xmlError("xml", hr));
        if (!sawRoot_) return Failf("xml: documento sem elemento");
        return std::move(x_);
    }

  private:
    bool at(std::wstring_view parent, std::wstring_view name) const {
        return path_.size() == 3 && path_[1] == parent && path_[2] == name;
    }

    void enter(std::wstring name) {
        path_.push_back(std::move(name));
        sawRoot_ = true;
        text_ = nullptr;
        if (at(L"System", L"Provider")) {
            x_.providerName = attribute(r_, L"Name");
        } else if (at(L"System", L"TimeCreated")) {
            x_.systemTime = attribute(r_, L"SystemTime");
        } else if (at(L"System", L"EventID") || at(L"System", L"Level") || at(L"System", L"Channel")) {
            pending_.clear();
            text_ = &pending_;
        } else if (at(L"EventData", L"Data")) {
            x_.data.emplace_back();
            text_ = &x_.data.back();
        }
    }

    Result<void> leave() {
        if (at(L"System", L"Channel")) {
            x_.channel = pending_;
        } else if (at(L"System", L"EventID") || at(L"System", L"Level")) {
            const bool isID = path_[2] == L"EventID";
            auto v = xmlInteger(pending_);
            if (!v) return Fail(Wrap(v.error(), "{}: ", isID ? "EventID" : "Level"));
            (isID ? x_.eventID : x_.level) = *v;
        }
        path_.pop_back();
        // Back in a picked element after a nested child closed: its text continues.
        text_ = nullptr;
        if (at(L"System", L"EventID") || at(L"System", L"Level") || at(L"System", L"Channel")) {
            text_ = &pending_;
        } else if (at(L"EventData", L"Data")) {
            text_ = &x_.data.back();
        }
        return {};
    }

    IXmlReader& r_;
    eventXML x_;
    std::vector<std::wstring> path_;
    std::string pending_;
    std::string* text_ = nullptr;
    bool sawRoot_ = false;
};

}  // namespace

Result<eventXML> parseEventXML(std::string_view xml) {
    const auto& create = xmlLite();
    if (!create) return Fail(create.error());
    if (xml.size() > 0x7FFFFFFF) return Failf("xml: documento grande demais");
    ComPtr<IStream> stream;
    stream.Attach(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(xml.data()), static_cast<UINT>(xml.size())));
    if (!stream) return Failf("xml: SHCreateMemStream falhou");
    ComPtr<IXmlReader> reader;
    HRESULT hr = (*create)(__uuidof(IXmlReader), reinterpret_cast<void**>(reader.GetAddressOf()), nullptr);
    if (FAILED(hr)) return Fail(xmlError("CreateXmlReader", hr));
    hr = reader->SetProperty(XmlReaderProperty_DtdProcessing, DtdProcessing_Prohibit);
    if (SUCCEEDED(hr)) hr = reader->SetInput(stream.Get());
    if (FAILED(hr)) return Fail(xmlError("xml", hr));
    return EventXMLReader(*reader.Get()).Read();
}

Result<std::vector<EventEntry>> EventLogs(const Time& since, long long max) {
    auto query = abrirConsulta(since);
    if (!query) return Fail(query.error());
    const Wevtapi& api = *wevtapi();
    std::array<EVT_HANDLE, kBatch> handles{};  // one array for every batch
    std::vector<EventEntry> out;
    while (max <= 0 || out.size() < static_cast<std::size_t>(max)) {
        auto count = proximoLote(api, query->get(), handles);
        if (!count) return Fail(count.error());
        if (*count == 0) break;
        lerLote(api, handles, *count, out);
        if (*count < kBatch) break;
    }
    // The last batch can overshoot; the first `max` are the oldest in the query's order.
    if (max > 0 && out.size() > static_cast<std::size_t>(max)) out.resize(static_cast<std::size_t>(max));
    return out;
}

}  // namespace vorn::collector
