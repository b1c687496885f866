#include "platform/drives.hpp"

#include "platform/log.hpp"
#include "platform/windows/wide.hpp"

#include <cwchar>
#include <objbase.h>
#include <oleauto.h>
#include <optional>
#include <wbemidl.h>

namespace korvane {
namespace {

// Releases a COM interface when it goes out of scope.
template <typename Interface> struct Held {
    Interface* pointer = nullptr;
    Held() = default;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        if (pointer != nullptr)
            pointer->Release();
    }
    Interface* operator->() const { return pointer; }
    Interface** out() { return &pointer; }
};

// A string, or an unsigned 64-bit number that WMI hands over as its decimal text (Size
// and FreeSpace are uint64, which VARIANT carries as BSTR); nothing when the property is
// empty (NULL, as for a removable drive without media) or of another type.
std::optional<std::string> textProperty(IWbemClassObject& disk, const wchar_t* name) {
    VARIANT value;
    ::VariantInit(&value);
    std::optional<std::string> text;
    if (SUCCEEDED(disk.Get(name, 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR &&
        value.bstrVal != nullptr)
        text = windows::narrow(value.bstrVal);
    ::VariantClear(&value);
    return text;
}

std::optional<std::uint64_t> numberProperty(IWbemClassObject& disk, const wchar_t* name) {
    VARIANT value;
    ::VariantInit(&value);
    std::optional<std::uint64_t> number;
    if (SUCCEEDED(disk.Get(name, 0, &value, nullptr, nullptr))) {
        if (value.vt == VT_BSTR && value.bstrVal != nullptr) {
            wchar_t* end = nullptr;
            const unsigned long long parsed = std::wcstoull(value.bstrVal, &end, 10);
            if (end != value.bstrVal && *end == L'\0')
                number = parsed;
        } else if (value.vt == VT_UI8) {
            number = value.ullVal;
        } else if (value.vt == VT_I4 || value.vt == VT_UI4) {
            number = value.uintVal;
        }
    }
    ::VariantClear(&value);
    return number;
}

// Fills the record in field order; the first property that is empty leaves it and the
// fields after it at their zero.
storageInfo record(IWbemClassObject& disk) {
    storageInfo drive{"", 0, 0};
    std::optional<std::string> name = textProperty(disk, L"Name");
    if (!name)
        return drive;
    drive.Name = std::move(*name);
    std::optional<std::uint64_t> size = numberProperty(disk, L"Size");
    if (!size)
        return drive;
    drive.Size = *size;
    drive.FreeSpace = numberProperty(disk, L"FreeSpace").value_or(0);
    return drive;
}

// Runs the query and appends the disks as the service delivers them; an error ends it with
// the disks delivered so far kept.
ErrorOr<void> queryDisks(std::vector<storageInfo>& drives) {
    Held<IWbemLocator> locator;
    if (HRESULT result =
            ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                               reinterpret_cast<void**>(locator.out()));
        FAILED(result))
        return windows::failWindows("connect to", "the management service", result);
    Held<IWbemServices> services;
    BSTR space = ::SysAllocString(L"ROOT\\CIMV2");
    HRESULT connected = locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr,
                                               nullptr, services.out());
    ::SysFreeString(space);
    if (FAILED(connected))
        return windows::failWindows("connect to", "ROOT\\CIMV2", connected);
    ::CoSetProxyBlanket(services.pointer, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                        RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);

    Held<IEnumWbemClassObject> disks;
    BSTR language = ::SysAllocString(L"WQL");
    BSTR query = ::SysAllocString(L"Select * from Win32_LogicalDisk");
    HRESULT queried =
        services->ExecQuery(language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                            nullptr, disks.out());
    ::SysFreeString(language);
    ::SysFreeString(query);
    if (FAILED(queried))
        return windows::failWindows("query", "Win32_LogicalDisk", queried);
    for (;;) {
        Held<IWbemClassObject> disk;
        ULONG returned = 0;
        HRESULT next = disks->Next(WBEM_INFINITE, 1, disk.out(), &returned);
        if (FAILED(next))
            return windows::failWindows("read", "Win32_LogicalDisk", next);
        if (returned == 0)
            return {};
        drives.push_back(record(*disk.pointer));
    }
}

} // namespace

std::vector<storageInfo> readDiskInventory() {
    // The thread's use of COM is its own here and ends before this returns: the caller
    // initialises the same thread for OLE afterwards.
    const HRESULT initialised = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Security may only be set once per process; a second call's refusal is no problem.
    ::CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                           RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    std::vector<storageInfo> drives;
    if (auto queried = queryDisks(drives); !queried)
        logLine("drive list may be short: " + queried.error().message);
    if (SUCCEEDED(initialised))
        ::CoUninitialize();
    return drives;
}

// The drives are the system's own: there is no prefix to settle.
void settleWinePrefix() {}

} // namespace korvane
