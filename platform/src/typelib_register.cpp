// Type-library registration under HKEY_CLASSES_ROOT, in the platform's layout:
//
//   TypeLib\{LIBID}\<major>.<minor>            (default) = help string, else name
//   TypeLib\{LIBID}\<major>.<minor>\FLAGS      (default) = library flags, decimal
//   TypeLib\{LIBID}\<major>.<minor>\<lcid>\<win16|win32|mac|win64>  (default) = path
//   TypeLib\{LIBID}\<major>.<minor>\HELPDIR    (default) = help directory
//   Interface\{IID}                            (default) = interface name
//   Interface\{IID}\ProxyStubClsid, \ProxyStubClsid32 (default) = marshaller CLSID
//   Interface\{IID}\TypeLib                    (default) = {LIBID}, "Version" = <major>.<minor>
//
// Versions and locales are lower-case hexadecimal. Interfaces are entered for
// dispatch interfaces and for interfaces marked dual or oleautomation.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "typelib_model.h"

namespace {

// The automation marshallers: type-library driven (dual and oleautomation
// interfaces) and the one for pure dispatch interfaces.
const char16_t kOleAutomationMarshaller[] = u"{00020424-0000-0000-C000-000000000046}";
const char16_t kDispatchMarshaller[] = u"{00020420-0000-0000-C000-000000000046}";

// Widens byte by byte, which is right for ASCII alone; the callers here pass digits and nothing
// else.
std::u16string Ascii(const char* text) { return std::u16string(text, text + std::strlen(text)); }

// Gives the digits without prefix or padding, so locale 0x0409 becomes "409" and 0 becomes "0".
std::u16string Hex(unsigned value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", value);
    return Ascii(buf);
}

// Both halves are hexadecimal: major 1 with minor 10 makes "1.a", which FindVersion reads back
// with %x.
std::u16string VersionName(WORD major, WORD minor) { return Hex(major) + u"." + Hex(minor); }

// StringFromGUID2 counts the terminating null in its result, so the 39 it returns for a braced
// GUID becomes 38 characters. It returns 0 on failure, which gives empty text.
std::u16string GuidName(REFGUID guid) {
    OLECHAR buf[40];
    const int n = StringFromGUID2(guid, buf, 40);
    return n > 0 ? std::u16string(buf, size_t(n - 1)) : std::u16string();
}

const char16_t* SysKindName(SYSKIND kind) {
    switch (kind) {
        case SYS_WIN16: return u"win16";
        case SYS_WIN32: return u"win32";
        case SYS_MAC: return u"mac";
        case SYS_WIN64: return u"win64";
    }
    return nullptr;
}

std::u16string LibraryKey(REFGUID libid) { return u"TypeLib\\" + GuidName(libid); }
std::u16string VersionKey(REFGUID libid, WORD major, WORD minor) {
    return LibraryKey(libid) + u"\\" + VersionName(major, minor);
}
std::u16string InterfaceKey(REFGUID iid) { return u"Interface\\" + GuidName(iid); }

// An open registry key, closed when it goes.
class Key {
public:
    // key_ stays null until Open or Create fills it. Both write over key_ without closing an
    // earlier handle, so a Key serves for one successful call.
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (key_) RegCloseKey(key_);
    }
    bool Open(const std::u16string& path, REGSAM access) {
        return RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, access, &key_) == ERROR_SUCCESS;
    }
    // RegCreateKeyExW opens the key if it is there already and makes missing parent keys, so
    // registering a library again writes over its old values.
    bool Create(const std::u16string& path) {
        return RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr,
                               REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key_,
                               nullptr) == ERROR_SUCCESS;
    }
    // A null name means the key's default value. The size is in bytes and takes in the terminator:
    // "ab" is written as 6 bytes.
    bool SetString(const char16_t* name, const std::u16string& value) {
        return RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              DWORD((value.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
    }
    // Asks twice: first for the type and byte size, then for the data itself. Types other than
    // REG_SZ are refused, and *value is set on success alone.
    bool GetString(const char16_t* name, std::u16string* value) const {
        DWORD type = 0, size = 0;
        if (RegQueryValueExW(key_, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
            type != REG_SZ)
            return false;
        // Registry strings may be stored without a terminator, so the buffer has one extra zeroed
        // unit at its end and the assign below stops there at the latest.
        std::vector<char16_t> buf(size / sizeof(char16_t) + 1, u'\0');
        if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()),
                             &size) != ERROR_SUCCESS)
            return false;
        value->assign(buf.data());
        return true;
    }
    std::vector<std::u16string> SubkeyNames() const {
        std::vector<std::u16string> names;
        for (DWORD i = 0;; ++i) {
            // Key names have at most 255 characters, so this holds one with its terminator. The
            // length is set anew each round because the call replaces it with the length of the
            // name found.
            char16_t name[256];
            DWORD length = 256;
            if (RegEnumKeyExW(key_, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            names.emplace_back(name, length);
        }
        return names;
    }

private:
    HKEY key_ = nullptr;
};

// Creates HKCR\<path> with its default value.
bool WriteDefault(const std::u16string& path, const std::u16string& value) {
    Key key;
    return key.Create(path) && key.SetString(nullptr, value);
}

bool ReadDefault(const std::u16string& path, std::u16string* value) {
    Key key;
    return key.Open(path, KEY_READ) && key.GetString(nullptr, value);
}

bool HasSubkeys(const std::u16string& path) {
    Key key;
    return key.Open(path, KEY_READ) && !key.SubkeyNames().empty();
}

// Interfaces that the automation marshaller can serve get Interface entries.
bool NeedsInterfaceEntry(const TYPEATTR& attr) {
    return attr.typekind == TKIND_DISPATCH ||
           (attr.typekind == TKIND_INTERFACE &&
            (attr.wTypeFlags & (TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDUAL)));
}

struct InterfaceEntry {
    GUID iid;
    std::u16string name;
    bool dispatch_only;
};

// A type whose info or attributes cannot be read is left out, and the walk goes on with the next.
// The entries come back in library order.
std::vector<InterfaceEntry> InterfaceEntries(ITypeLib* lib) {
    std::vector<InterfaceEntry> entries;
    const UINT count = lib->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
        ITypeInfo* info = nullptr;
        if (FAILED(lib->GetTypeInfo(i, &info))) continue;
        TYPEATTR* attr = nullptr;
        if (SUCCEEDED(info->GetTypeAttr(&attr))) {
            if (NeedsInterfaceEntry(*attr)) {
                BSTR name = nullptr;
                info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
                // A dual interface also shows up as TKIND_DISPATCH, but callers use its function
                // table directly, which the dispatch marshaller does not cover. It therefore
                // counts as dispatch-only just when TYPEFLAG_FDUAL is absent.
                const bool dispatch_only =
                    attr->typekind == TKIND_DISPATCH && !(attr->wTypeFlags & TYPEFLAG_FDUAL);
                entries.push_back({attr->guid, name ? std::u16string(name) : std::u16string(),
                                   dispatch_only});
                SysFreeString(name);
            }
            info->ReleaseTypeAttr(attr);
        }
        info->Release();
    }
    return entries;
}

// The && chain stops at the first write that fails; keys written before it stay in place.
bool WriteInterface(const InterfaceEntry& entry, const std::u16string& libid,
                    const std::u16string& version) {
    const std::u16string key = InterfaceKey(entry.iid);
    const std::u16string marshaller =
        entry.dispatch_only ? kDispatchMarshaller : kOleAutomationMarshaller;
    Key typelib;
    return WriteDefault(key, entry.name) && WriteDefault(key + u"\\ProxyStubClsid", marshaller) &&
           WriteDefault(key + u"\\ProxyStubClsid32", marshaller) &&
           typelib.Create(key + u"\\TypeLib") && typelib.SetString(nullptr, libid) &&
           typelib.SetString(u"Version", version);
}

// Removes Interface\{IID} only when it still names this library.
void RemoveInterface(const InterfaceEntry& entry, const std::u16string& libid) {
    const std::u16string key = InterfaceKey(entry.iid);
    std::u16string registered;
    if (!ReadDefault(key + u"\\TypeLib", &registered)) return;
    // Compared without case, since the hexadecimal digits of a GUID may be spelled either way.
    if (lstrcmpiW(registered.c_str(), libid.c_str()) != 0) return;
    RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
}

// The registered path for a library version, locale and system kind.
bool RegisteredPath(const std::u16string& version_key, LCID lcid, const char16_t* syskind,
                    std::u16string* path) {
    return ReadDefault(version_key + u"\\" + Hex(lcid) + u"\\" + syskind, path);
}

// The registered version with the wanted major number and the highest minor
// number not below the wanted one.
bool FindVersion(REFGUID guid, WORD major, WORD minor, std::u16string* version_key) {
    Key lib;
    if (!lib.Open(LibraryKey(guid), KEY_READ)) return false;
    // Starts below zero so that minor version 0 can win.
    int best_minor = -1;
    for (const std::u16string& name : lib.SubkeyNames()) {
        unsigned found_major = 0, found_minor = 0;
        // Names are narrowed for sscanf. The loop leaves the last byte zero, and a character
        // outside ASCII turns into '?', which the pattern below rejects.
        char narrow[64] = {};
        for (size_t i = 0; i < name.size() && i + 1 < sizeof narrow; ++i)
            narrow[i] = name[i] < 0x80 ? char(name[i]) : '?';
        char tail = 0;
        // The trailing %c catches leftovers: "1.2" converts two fields and passes, "1.2x" converts
        // three and is skipped, as is "1" with one.
        if (std::sscanf(narrow, "%x.%x%c", &found_major, &found_minor, &tail) != 2) continue;
        // With 1.1, 1.3 and 1.a registered, a request for 1.2 passes over 1.1, takes 1.3 and then
        // replaces it by 1.a, whose minor number is 10. The order of the subkeys makes no
        // difference.
        if (found_major != major || found_minor < minor || int(found_minor) <= best_minor) continue;
        best_minor = int(found_minor);
        *version_key = LibraryKey(guid) + u"\\" + name;
    }
    return best_minor >= 0;
}

}  // namespace

extern "C" HRESULT WINAPI QueryPathOfRegTypeLib(REFGUID guid, USHORT wMaj, USHORT wMin, LCID lcid,
                                                BSTR* path) {
    if (!path) return E_INVALIDARG;
    *path = nullptr;
    std::u16string version_key;
    // This settles the version; the loops below look for a path within it alone.
    if (!FindVersion(guid, wMaj, wMin, &version_key)) return TYPE_E_LIBNOTREGISTERED;
    // The locale itself, then its language without sublanguage, then neutral;
    // a 64-bit process takes a 32-bit registration when there is no other.
    const LCID locales[] = {lcid, lcid & 0x3FF, 0};
    const char16_t* kinds[] = {sizeof(void*) == 8 ? u"win64" : u"win32", u"win32"};
    // The locale weighs more than the system kind: a win32 path for the exact locale is taken
    // before a win64 path for the neutral one. For lcid 0x409 the order is 0x409, 0x9, 0.
    for (LCID locale : locales) {
        for (const char16_t* kind : kinds) {
            std::u16string found;
            if (!RegisteredPath(version_key, locale, kind, &found)) continue;
            *path = SysAllocStringLen(found.data(), UINT(found.size()));
            return *path ? S_OK : E_OUTOFMEMORY;
        }
    }
    return TYPE_E_LIBNOTREGISTERED;
}

extern "C" HRESULT WINAPI LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                                         ITypeLib** pptlib) {
    if (!pptlib) return E_INVALIDARG;
    *pptlib = nullptr;
    BSTR path = nullptr;
    HRESULT hr = QueryPathOfRegTypeLib(rguid, wVerMajor, wVerMinor, lcid, &path);
    if (SUCCEEDED(hr)) hr = LoadTypeLibEx(path, REGKIND_NONE, pptlib);
    SysFreeString(path);
    return hr;
}

extern "C" HRESULT WINAPI RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath,
                                          LPCOLESTR szHelpDir) {
    if (!ptlib || !szFullPath) return E_INVALIDARG;
    TLIBATTR* attr = nullptr;
    HRESULT hr = ptlib->GetLibAttr(&attr);
    if (FAILED(hr)) return hr;
    // A copy lets the attributes go back at once, so the returns below have nothing to release.
    const TLIBATTR lib = *attr;
    ptlib->ReleaseTLibAttr(attr);
    const char16_t* syskind = SysKindName(lib.syskind);
    if (!syskind) return TYPE_E_UNSUPFORMAT;

    BSTR name = nullptr, doc = nullptr;
    hr = ptlib->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
    if (FAILED(hr)) return hr;
    // An empty help string counts as none and gives way to the name.
    const std::u16string description =
        doc && *doc ? std::u16string(doc) : (name ? std::u16string(name) : std::u16string());
    SysFreeString(name);
    SysFreeString(doc);

    const std::u16string version_key = VersionKey(lib.guid, lib.wMajorVerNum, lib.wMinorVerNum);
    // The && chain skips the remaining writes after a failure. FLAGS is decimal, while the version
    // and locale parts of the paths are hexadecimal.
    bool ok = WriteDefault(version_key, description) &&
              WriteDefault(version_key + u"\\FLAGS", Ascii(std::to_string(lib.wLibFlags).c_str())) &&
              WriteDefault(version_key + u"\\" + Hex(lib.lcid) + u"\\" + syskind, szFullPath);
    // Without szHelpDir an existing HELPDIR from an earlier registration stays as it is.
    if (ok && szHelpDir) ok = WriteDefault(version_key + u"\\HELPDIR", szHelpDir);

    const std::u16string libid = GuidName(lib.guid);
    const std::u16string version = VersionName(lib.wMajorVerNum, lib.wMinorVerNum);
    for (const InterfaceEntry& entry : InterfaceEntries(ptlib)) {
        if (!ok) break;
        ok = WriteInterface(entry, libid, version);
    }
    // One code stands for a failed write at any step; what was written before it is not taken
    // back.
    return ok ? S_OK : TYPE_E_REGISTRYACCESS;
}

extern "C" HRESULT WINAPI UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor,
                                            LCID lcid, SYSKIND syskind) {
    const char16_t* kind = SysKindName(syskind);
    if (!kind) return E_INVALIDARG;
    const std::u16string version_key = VersionKey(libID, wVerMajor, wVerMinor);
    const std::u16string locale_key = version_key + u"\\" + Hex(lcid);
    std::u16string path;
    // As on the platform, a library that is not registered is a bad argument.
    if (!RegisteredPath(version_key, lcid, kind, &path)) return E_INVALIDARG;

    // The interfaces are those of the library file; when it is gone only the
    // library's own entries can be removed.
    ITypeLib* lib = nullptr;
    if (SUCCEEDED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib))) {
        const std::u16string libid = GuidName(libID);
        for (const InterfaceEntry& entry : InterfaceEntries(lib)) RemoveInterface(entry, libid);
        lib->Release();
    }

    // First the one system kind goes; a failure here ends the call with the parent keys untouched.
    if (RegDeleteTreeW(HKEY_CLASSES_ROOT, (locale_key + u"\\" + kind).c_str()) != ERROR_SUCCESS)
        return TYPE_E_REGISTRYACCESS;
    // Another system kind may still be registered under the locale, so the locale key goes only
    // once it is empty.
    if (!HasSubkeys(locale_key)) RegDeleteKeyW(HKEY_CLASSES_ROOT, locale_key.c_str());
    // The version goes when no locale is left, only its FLAGS and HELPDIR.
    Key version;
    bool other_locales = false;
    if (version.Open(version_key, KEY_READ)) {
        for (const std::u16string& name : version.SubkeyNames()) {
            if (lstrcmpiW(name.c_str(), u"FLAGS") != 0 && lstrcmpiW(name.c_str(), u"HELPDIR") != 0)
                other_locales = true;
        }
    }
    if (!other_locales) RegDeleteTreeW(HKEY_CLASSES_ROOT, version_key.c_str());
    // Tested after the version is deleted, so that the last version takes the library key with it.
    if (!HasSubkeys(LibraryKey(libID))) RegDeleteTreeW(HKEY_CLASSES_ROOT, LibraryKey(libID).c_str());
    return S_OK;
}
