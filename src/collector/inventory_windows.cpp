// The inventory's query source on Windows: WMI over COM, in-process through IWbemLocator, one connection per
// namespace kept for the source's lifetime.
#include <objbase.h>
#include <oleauto.h>
#include <wbemcli.h>
#include <windows.h>

#include <charconv>
#include <map>
#include <optional>
#include <utility>

#include "base/winstr.hpp"
#include "collector/inventory_query.hpp"

namespace vorn::collector {
namespace {

// Owns one COM interface reference.
template <typename T>
class ComRef {
  public:
    ComRef() = default;
    ComRef(ComRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ComRef& operator=(ComRef&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() { reset(); }

    void reset() {
        if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
    }
    [[nodiscard]] T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    // The slot for an API that hands out a new reference.
    [[nodiscard]] T** put() {
        reset();
        return &p_;
    }

  private:
    T* p_ = nullptr;
};

class Bstr {
  public:
    explicit Bstr(const std::wstring& s) : b_(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(b_); }
    [[nodiscard]] BSTR get() const noexcept { return b_; }

  private:
    BSTR b_;
};

class Variant {
  public:
    Variant() { VariantInit(&v_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(&v_); }
    [[nodiscard]] const VARIANT& get() const noexcept { return v_; }
    [[nodiscard]] VARIANT* put() noexcept {
        VariantClear(&v_);
        return &v_;
    }

  private:
    VARIANT v_;
};

// WMI's own codes are not in the system's message table; the common ones are named here so a note says more
// than a number.
std::string hresultText(HRESULT hr) {
    static const std::map<HRESULT, const char*> kWbem = {
        {static_cast<HRESULT>(WBEM_E_FAILED), "WBEM_E_FAILED"},
        {static_cast<HRESULT>(WBEM_E_NOT_FOUND), "WBEM_E_NOT_FOUND"},
        {static_cast<HRESULT>(WBEM_E_ACCESS_DENIED), "WBEM_E_ACCESS_DENIED"},
        {static_cast<HRESULT>(WBEM_E_INVALID_NAMESPACE), "WBEM_E_INVALID_NAMESPACE"},
        {static_cast<HRESULT>(WBEM_E_INVALID_CLASS), "WBEM_E_INVALID_CLASS"},
        {static_cast<HRESULT>(WBEM_E_INVALID_QUERY), "WBEM_E_INVALID_QUERY"},
        {static_cast<HRESULT>(WBEM_E_NOT_SUPPORTED), "WBEM_E_NOT_SUPPORTED"},
        {static_cast<HRESULT>(WBEM_E_PROVIDER_FAILURE), "WBEM_E_PROVIDER_FAILURE"},
        {static_cast<HRESULT>(WBEM_E_PROVIDER_LOAD_FAILURE), "WBEM_E_PROVIDER_LOAD_FAILURE"},
        {static_cast<HRESULT>(WBEM_E_TRANSPORT_FAILURE), "WBEM_E_TRANSPORT_FAILURE"},
        {static_cast<HRESULT>(WBEM_E_SHUTTING_DOWN), "WBEM_E_SHUTTING_DOWN"},
    };
    if (auto it = kWbem.find(hr); it != kWbem.end()) {
        return fmt::format("{} (0x{:08X})", it->second, static_cast<unsigned long>(hr));
    }
    return WindowsErrorText(static_cast<unsigned long>(hr));
}

Error comError(std::string_view call, HRESULT hr) {
    return Errorf("{}: {}", call, hresultText(hr));
}

template <typename N>
std::optional<N> parseNumber(std::wstring_view s) {
    const std::string text = Narrow(s);
    N v{};
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || p != text.data() + text.size()) return std::nullopt;
    return v;
}

bool isUnsigned(CIMTYPE t) {
    return t == CIM_UINT8 || t == CIM_UINT16 || t == CIM_UINT32 || t == CIM_UINT64;
}

// WMI hands integers of up to 32 bits as VT_I4 whatever their sign (a uint32 above 2^31 arrives negative)
// and 64-bit integers as decimal text; the property's CIM type says which they are.
Value fromVariant(const VARIANT& v, CIMTYPE cim) {
    const auto integer = [cim](std::int64_t s, int bits) -> Value {
        if (!isUnsigned(cim)) return s;
        const std::uint64_t mask = bits >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
        return static_cast<std::uint64_t>(s) & mask;
    };
    const int width = cim == CIM_UINT8 ? 8 : cim == CIM_UINT16 ? 16 : cim == CIM_UINT32 ? 32 : 64;
    switch (v.vt) {
        case VT_BSTR: {
            const std::wstring_view s(v.bstrVal, SysStringLen(v.bstrVal));
            if (cim == CIM_UINT64) {
                if (auto n = parseNumber<std::uint64_t>(s)) return *n;
            } else if (cim == CIM_SINT64) {
                if (auto n = parseNumber<std::int64_t>(s)) return *n;
            }
            return Narrow(s);
        }
        case VT_BOOL:
            return v.boolVal != VARIANT_FALSE;
        case VT_I1:
            return integer(v.cVal, width);
        case VT_I2:
            return integer(v.iVal, width);
        case VT_I4:
            return integer(v.lVal, width);
        case VT_INT:
            return integer(v.intVal, width);
        case VT_I8:
            return integer(v.llVal, width);
        case VT_UI1:
            return std::uint64_t{v.bVal};
        case VT_UI2:
            return std::uint64_t{v.uiVal};
        case VT_UI4:
            return std::uint64_t{v.ulVal};
        case VT_UINT:
            return std::uint64_t{v.uintVal};
        case VT_UI8:
            return std::uint64_t{v.ullVal};
        default:
            // VT_NULL, VT_EMPTY, and arrays or floats, which none of the inventory's properties are.
            return {};
    }
}

// Calls through the proxy impersonate the caller, which several WMI providers need. When WMI runs in the
// process (as under Wine) there is no proxy and the call fails harmlessly, so its result is not checked.
void impersonate(IUnknown* proxy) {
    CoSetProxyBlanket(proxy, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
}

class WmiSource final : public QuerySource {
  public:
    WmiSource() {
        const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (SUCCEEDED(hr)) {
            ownsCom_ = true;  // S_OK or S_FALSE: balanced in the destructor
        } else if (hr != RPC_E_CHANGED_MODE) {
            // RPC_E_CHANGED_MODE: the thread already has COM in another apartment, which serves as well.
            initError_ = comError("CoInitializeEx", hr);
        }
    }
    WmiSource(const WmiSource&) = delete;
    WmiSource& operator=(const WmiSource&) = delete;
    ~WmiSource() override {
        services_.clear();
        locator_.reset();
        if (ownsCom_) CoUninitialize();
    }

    Result<std::vector<Row>> Run(const Query& q) override {
        if (initError_) return Fail(*initError_);
        auto services = connect(q.ns);
        if (!services) return Fail(services.error());

        const Bstr language(L"WQL");
        const Bstr text(Widen(q.Text()));
        ComRef<IEnumWbemClassObject> found;
        HRESULT hr = (*services)->ExecQuery(language.get(), text.get(),
                                            WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr,
                                            found.put());
        if (FAILED(hr)) return Fail(comError("ExecQuery", hr));
        impersonate(found.get());

        std::vector<std::wstring> names;
        for (const auto& p : q.properties) names.push_back(Widen(p));
        std::vector<Row> rows;
        while (true) {
            ComRef<IWbemClassObject> obj;
            ULONG got = 0;
            hr = found->Next(static_cast<long>(WBEM_INFINITE), 1, obj.put(), &got);
            if (FAILED(hr)) return Fail(comError("IEnumWbemClassObject::Next", hr));
            if (got == 0) break;
            Row row;
            for (std::size_t i = 0; i < names.size(); ++i) {
                Variant v;
                CIMTYPE cim = CIM_EMPTY;
                // A property the instance does not have is left out of the row (read as null).
                if (FAILED(obj->Get(names[i].c_str(), 0, v.put(), &cim, nullptr))) continue;
                row[q.properties[i]] = fromVariant(v.get(), cim);
            }
            rows.push_back(std::move(row));
        }
        return rows;
    }

  private:
    Result<IWbemServices*> connect(const std::string& ns) {
        if (auto it = services_.find(ns); it != services_.end()) return it->second.get();
        if (locator_.get() == nullptr) {
            const HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER,
                                                IID_IWbemLocator, reinterpret_cast<void**>(locator_.put()));
            if (FAILED(hr)) return Fail(comError("CoCreateInstance(WbemLocator)", hr));
        }
        const Bstr path(Widen(ns));
        ComRef<IWbemServices> services;
        const HRESULT hr = locator_->ConnectServer(path.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                                   services.put());
        if (FAILED(hr)) return Fail(comError(fmt::format("ConnectServer {}", ns), hr));
        impersonate(services.get());
        IWbemServices* raw = services.get();
        services_.emplace(ns, std::move(services));
        return raw;
    }

    bool ownsCom_ = false;
    std::optional<Error> initError_;
    ComRef<IWbemLocator> locator_;
    std::map<std::string, ComRef<IWbemServices>> services_;
};

}  // namespace

std::unique_ptr<QuerySource> NewSystemQuerySource() {
    return std::make_unique<WmiSource>();
}

Result<std::string> SystemHostname() {
    DWORD size = 0;
    GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
    std::wstring name(size, L'\0');
    if (size == 0 || !GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) {
        return Failf("GetComputerNameExW: {}", WindowsErrorText(GetLastError()));
    }
    name.resize(size);
    return Narrow(name);
}

}  // namespace vorn::collector
