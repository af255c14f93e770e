// The registry API over the store of registry_store.cpp. A handle names a
// key by its path from a root, so every call finds the key afresh in the
// current store; a key deleted meanwhile gives ERROR_KEY_DELETED.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "layer_strings.h"
#include "registry_store.h"

namespace reg = kerf::platform::registry;
using kerf::platform::AnsiFromWide;
using kerf::platform::WideFromAnsi;

namespace {

using Path = std::vector<std::u16string>;

// What a handle stands for: a root index, the names leading down from that root and the rights
// granted on opening. It holds no pointer into a tree, because the tree a call works on is gone
// once the call returns; only the path carries over. An empty path means the root itself.
struct OpenKey {
    int root;
    Path path;
    // Either kAllAccess or a mask that went through EffectiveAccess, so Locate can compare it bit
    // by bit with what an operation needs.
    REGSAM access;
};

// Handles handed out and not yet closed; anything else is refused.
std::mutex handles_mutex;
// Call with handles_mutex held. The set is built on first use, so a registry call made while other
// globals are still being constructed finds it ready. An entry lives from NewHandle until
// RegCloseKey erases and deletes it.
std::unordered_set<OpenKey*>& LiveHandles() {
    static std::unordered_set<OpenKey*> handles;
    return handles;
}

// Granted to the predefined roots, which are used without being opened, and to callers who ask for
// MAXIMUM_ALLOWED.
constexpr REGSAM kAllAccess = KEY_ALL_ACCESS;

// The predefined roots are 0x80000000 and up, sign-extended to a pointer.
std::optional<int> PredefinedRoot(HKEY key) {
    // HKEY_LOCAL_MACHINE, 0x80000002, gives value - first = 2, which is its index in Tree::roots
    // and in kRootNames. A value outside the range is left for Resolve to look up among the opened
    // handles.
    const auto value = reinterpret_cast<intptr_t>(key);
    const auto first = reinterpret_cast<intptr_t>(HKEY_CLASSES_ROOT);
    if (value >= first && value < first + reg::kRootCount) return int(value - first);
    return std::nullopt;
}

// A copy of what the handle names, or nullopt for an invalid handle.
std::optional<OpenKey> Resolve(HKEY key) {
    // Roots are never in LiveHandles, so they are answered first, without the lock.
    if (auto root = PredefinedRoot(key)) return OpenKey{*root, {}, kAllAccess};
    std::lock_guard lock(handles_mutex);
    auto* open = reinterpret_cast<OpenKey*>(key);
    // The pointer is only compared here, not followed, so a closed or made-up handle is refused
    // without reading the memory it points to.
    if (!LiveHandles().count(open)) return std::nullopt;
    // The copy is made while the lock is held, so a RegCloseKey on another thread can delete the
    // object without disturbing the call in progress.
    return *open;
}

// Moves the path and rights to the heap, where the object's address serves as the handle. The
// caller of the API owns it and gives it back through RegCloseKey.
HKEY NewHandle(OpenKey key) {
    auto* open = new OpenKey(std::move(key));
    std::lock_guard lock(handles_mutex);
    LiveHandles().insert(open);
    return reinterpret_cast<HKEY>(open);
}

REGSAM EffectiveAccess(REGSAM wanted) {
    if (wanted & MAXIMUM_ALLOWED) return kAllAccess;
    // The WOW64 bits choose between registry views. There is one tree here, so both choices reach
    // the same key and the bits are dropped: KEY_READ | KEY_WOW64_64KEY becomes KEY_READ.
    return wanted & ~REGSAM(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
}

// Splits "a\b\c"; empty pieces from doubled or trailing separators drop out.
LONG SplitSubkey(const char16_t* subkey, Path& out) {
    // A null subkey leaves the path empty, which callers read as the handle's own key.
    if (!subkey) return ERROR_SUCCESS;
    if (*subkey == u'\\') return ERROR_BAD_PATHNAME;
    std::u16string piece;
    for (const char16_t* c = subkey;; ++c) {
        if (*c == u'\\' || *c == 0) {
            // KeyOfLine applies the same length limit when the store is read, so a longer name
            // could be written but not loaded again.
            if (piece.size() > reg::kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
            if (!piece.empty()) out.push_back(std::move(piece));
            // A moved-from string has an unspecified value, so it must be cleared before the next
            // piece is gathered.
            piece.clear();
            if (*c == 0) break;
        } else {
            piece += *c;
        }
    }
    return out.size() > reg::kMaxDepth ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

// Follows the first count names down from a root. A count of zero gives the root, and the first
// name not found ends the walk with null. A count below path.size() gives an ancestor, which is
// how DeleteKey reaches a parent. The result points into the tree passed in and must not outlive
// it.
reg::Key* Walk(reg::Tree& tree, int root, const Path& path, size_t count) {
    reg::Key* key = &tree.roots[root];
    for (size_t i = 0; i < count && key; ++i) key = key->FindSubkey(path[i]);
    return key;
}
reg::Key* Walk(reg::Tree& tree, const OpenKey& open) {
    return Walk(tree, open.root, open.path, open.path.size());
}

// The handle's key in a freshly read tree, with the access it needs.
struct Located {
    // The key is non-null exactly when this is ERROR_SUCCESS.
    LONG status;
    reg::Key* key;
};
Located Locate(reg::Tree& tree, const std::optional<OpenKey>& open, REGSAM needed) {
    if (!open) return {ERROR_INVALID_HANDLE, nullptr};
    // All the needed bits must be present, not just some of them. This test comes before the walk,
    // so a handle without the right gets ERROR_ACCESS_DENIED even when its key has since been
    // deleted.
    if ((open->access & needed) != needed) return {ERROR_ACCESS_DENIED, nullptr};
    reg::Key* key = Walk(tree, *open);
    return {key ? LONG(ERROR_SUCCESS) : LONG(ERROR_KEY_DELETED), key};
}

// Runs read on the handle's key in a tree loaded for this call alone. The key dies with that tree,
// so read must copy its results out before it returns. A store that cannot be read is reported
// ahead of an invalid handle.
template <class Read>
LONG ReadKey(HKEY handle, REGSAM needed, Read read) {
    const auto open = Resolve(handle);
    reg::Tree tree;
    if (const LONG status = reg::LoadTree(tree); status != ERROR_SUCCESS) return status;
    const Located found = Locate(tree, open, needed);
    return found.status != ERROR_SUCCESS ? found.status : read(*found.key);
}

// Runs change on the handle's key inside reg::ModifyTree. An invalid handle is turned away before
// the store is involved. The change must report through its second argument whether it altered the
// key; when Locate fails, that flag is not touched.
template <class Change>
LONG ChangeKey(HKEY handle, REGSAM needed, Change change) {
    const auto open = Resolve(handle);
    if (!open) return ERROR_INVALID_HANDLE;
    return reg::ModifyTree([&](reg::Tree& tree, bool* modified) {
        const Located found = Locate(tree, open, needed);
        return found.status != ERROR_SUCCESS ? found.status : change(*found.key, modified);
    });
}

// A null name and an empty one both mean the key's default value, which is kept under the empty
// name.
std::u16string NameOrDefault(const char16_t* name) { return name ? std::u16string(name) : u""; }

// Copies `data` out with the size protocol of RegQueryValueEx.
LONG CopyData(const std::vector<BYTE>& data, LPBYTE out, LPDWORD size) {
    // A buffer without a size is refused because its room is unknown. With neither, the call just
    // confirms that the value exists.
    if (out && !size) return ERROR_INVALID_PARAMETER;
    if (!size) return ERROR_SUCCESS;
    const DWORD needed = DWORD(data.size());
    // The room must be read before *size is overwritten. With 10 bytes stored and *size at 4, the
    // caller gets *size = 10 and ERROR_MORE_DATA, and the buffer is left alone.
    const DWORD room = *size;
    *size = needed;
    // A null buffer is a question about the size, so it succeeds with *size already set.
    if (!out) return ERROR_SUCCESS;
    if (room < needed) return ERROR_MORE_DATA;
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (needed) std::memcpy(out, data.data(), needed);
    return ERROR_SUCCESS;
}

// Copies a name with the count protocol of RegEnumKeyEx: the room
// includes the terminator, the count returned does not.
LONG CopyName(const std::u16string& name, LPWSTR out, LPDWORD count) {
    if (!out || !count) return ERROR_INVALID_PARAMETER;
    // For a four-letter name, a count of 4 fails because the terminator has no room; a count of 5
    // succeeds and comes back as 4. On failure neither the buffer nor the count is changed.
    if (*count <= name.size()) return ERROR_MORE_DATA;
    std::copy(name.begin(), name.end(), out);
    out[name.size()] = 0;
    *count = DWORD(name.size());
    return ERROR_SUCCESS;
}
LONG CopyName(const std::string& name, LPSTR out, LPDWORD count) {
    if (!out || !count) return ERROR_INVALID_PARAMETER;
    // The same rule counted in bytes of the converted name, so a character that takes two bytes in
    // ANSI needs two places.
    if (*count <= name.size()) return ERROR_MORE_DATA;
    std::memcpy(out, name.data(), name.size());
    out[name.size()] = 0;
    *count = DWORD(name.size());
    return ERROR_SUCCESS;
}

// The types whose data is text. The A functions convert these in both directions and pass other
// types through byte for byte.
bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// String data as the A functions see it: UTF-16 converted to ANSI.
std::vector<BYTE> AnsiData(const reg::Value& value) {
    if (!IsStringType(value.type)) return value.data;
    // Stored text is UTF-16, so the unit count is half the byte count, and an odd last byte is
    // dropped: 7 bytes give 3 units. Copying into a u16string also avoids reading the byte vector
    // through a wider pointer type.
    std::u16string wide(value.data.size() / 2, u'\0');
    if (!wide.empty()) std::memcpy(wide.data(), value.data.data(), wide.size() * 2);
    const std::string narrow = AnsiFromWide(wide.data(), wide.size());
    return std::vector<BYTE>(narrow.begin(), narrow.end());
}

// The store records neither class names nor write times, so both outputs are reported as zero.
void ClearEnumExtras(LPDWORD class_count, PFILETIME write_time) {
    if (class_count) *class_count = 0;
    if (write_time) *write_time = FILETIME{0, 0};
}

// Walks down as far as keys exist, adds the names that are left and returns a new handle to the
// last one. A null or empty subkey gives a second handle to the starting key.
LONG CreateKey(HKEY handle, const char16_t* subkey, DWORD options, REGSAM wanted, PHKEY result,
               LPDWORD disposition) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    // The volatile bit is accepted and has no further effect here; any other option bit is
    // refused.
    if (options & ~DWORD(REG_OPTION_VOLATILE)) return ERROR_INVALID_PARAMETER;
    Path relative;
    if (const LONG status = SplitSubkey(subkey, relative); status != ERROR_SUCCESS) return status;
    auto open = Resolve(handle);
    if (!open) return ERROR_INVALID_HANDLE;
    bool created = false;
    const LONG status = reg::ModifyTree([&](reg::Tree& tree, bool* modified) {
        reg::Key* key = Walk(tree, *open);
        if (!key) return LONG(ERROR_KEY_DELETED);
        // Counts how many leading names already exist, leaving key at the deepest one found. For
        // Software\A\B with only Software present, existing ends at 1, and A and B are then added
        // below it.
        size_t existing = 0;
        for (reg::Key* next; existing < relative.size() && (next = key->FindSubkey(relative[existing]));
             ++existing)
            key = next;
        // Opening a key that is already there needs no KEY_CREATE_SUB_KEY right and changes
        // nothing, so the modified flag is left alone.
        if (existing == relative.size()) return LONG(ERROR_SUCCESS);
        if (!(open->access & KEY_CREATE_SUB_KEY)) return LONG(ERROR_ACCESS_DENIED);
        for (size_t i = existing; i < relative.size(); ++i) key = key->AddSubkey(relative[i], nullptr);
        // One flag tells ModifyTree that the tree changed; the other outlives the lambda and
        // selects the disposition.
        created = *modified = true;
        return LONG(ERROR_SUCCESS);
    });
    if (status != ERROR_SUCCESS) return status;
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    // The path is extended only now, because the lambda above needed the original one to find the
    // starting key.
    open->path.insert(open->path.end(), relative.begin(), relative.end());
    open->access = EffectiveAccess(wanted);
    *result = NewHandle(std::move(*open));
    return ERROR_SUCCESS;
}

// Like CreateKey, but every name must exist already. The tree serves only to check that; the new
// handle keeps the path and its own rights, not the key found.
LONG OpenKeyW(HKEY handle, const char16_t* subkey, REGSAM wanted, PHKEY result) {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Path relative;
    if (const LONG status = SplitSubkey(subkey, relative); status != ERROR_SUCCESS) return status;
    auto open = Resolve(handle);
    if (!open) return ERROR_INVALID_HANDLE;
    reg::Tree tree;
    if (const LONG status = reg::LoadTree(tree); status != ERROR_SUCCESS) return status;
    reg::Key* key = Walk(tree, *open);
    // A missing starting key means the handle's key was deleted, while a missing name below it is
    // simply not found. The two errors keep these cases apart.
    if (!key) return ERROR_KEY_DELETED;
    for (const auto& name : relative)
        if (!(key = key->FindSubkey(name))) return ERROR_FILE_NOT_FOUND;
    open->path.insert(open->path.end(), relative.begin(), relative.end());
    open->access = EffectiveAccess(wanted);
    *result = NewHandle(std::move(*open));
    return ERROR_SUCCESS;
}

// Deletes the subkey (whole tree or leaf only); an empty subkey means the
// handle's own key.
LONG DeleteKey(HKEY handle, const char16_t* subkey, bool whole_tree) {
    Path relative;
    if (const LONG status = SplitSubkey(subkey, relative); status != ERROR_SUCCESS) return status;
    auto open = Resolve(handle);
    if (!open) return ERROR_INVALID_HANDLE;
    // The target's path from the root. The handle's own path stays separate, so that a deleted
    // starting key can be told from a missing subkey.
    Path full = open->path;
    full.insert(full.end(), relative.begin(), relative.end());
    return reg::ModifyTree([&](reg::Tree& tree, bool* modified) {
        if (!Walk(tree, *open)) return LONG(ERROR_KEY_DELETED);
        reg::Key* key = Walk(tree, open->root, full, full.size());
        if (!key) return LONG(ERROR_FILE_NOT_FOUND);
        // Deleting the tree of the handle's own key empties the key but keeps it, so the handle
        // remains usable. This also works on a root.
        if (whole_tree && relative.empty()) {
            key->values.clear();
            key->subkeys.clear();
        } else {
            if (full.empty()) return LONG(ERROR_ACCESS_DENIED);  // a root stays
            // Without whole_tree only a leaf may go; a key that still has subkeys is refused. Its
            // values do not matter and vanish with it.
            if (!whole_tree && !key->subkeys.empty()) return LONG(ERROR_ACCESS_DENIED);
            // The parent must exist, since the walk to the full path just succeeded. Removing the
            // child destroys what key points to, so key must not be used after this.
            Walk(tree, open->root, full, full.size() - 1)->RemoveSubkey(full.back());
        }
        *modified = true;
        return LONG(ERROR_SUCCESS);
    });
}

LONG SetValue(HKEY handle, const std::u16string& name, DWORD type, std::vector<BYTE> data) {
    // ParseValueLine drops names over this limit, so a longer one would not survive being saved
    // and loaded.
    if (name.size() > reg::kMaxValueNameLength) return ERROR_INVALID_PARAMETER;
    return ChangeKey(handle, KEY_SET_VALUE, [&](reg::Key& key, bool* modified) {
        // The data is moved into the tree, so this lambda can deliver it only once.
        key.SetValue(name, type, std::move(data));
        *modified = true;
        return LONG(ERROR_SUCCESS);
    });
}

// Shared by the W and A queries, which differ in convert: StoredData hands over the stored bytes,
// AnsiData a converted copy. The size reported is that of the converted form.
template <class Convert>
LONG QueryValue(HKEY handle, const std::u16string& name, LPDWORD reserved, LPDWORD type,
                LPBYTE data, LPDWORD size, Convert convert) {
    if (reserved) return ERROR_INVALID_PARAMETER;
    if (data && !size) return ERROR_INVALID_PARAMETER;
    return ReadKey(handle, KEY_QUERY_VALUE, [&](reg::Key& key) {
        const reg::Value* value = key.FindValue(name);
        if (!value) return LONG(ERROR_FILE_NOT_FOUND);
        // The type is written before the data is copied, so the caller learns it even when the
        // buffer proves too small.
        if (type) *type = value->type;
        return CopyData(convert(*value), data, size);
    });
}

// Returns a reference so that the W path makes no extra copy of the value before CopyData.
const std::vector<BYTE>& StoredData(const reg::Value& value) { return value.data; }

// Char matters only for the class name, which comes back empty. Null outputs are skipped, so
// callers may ask for just the figures they want.
template <class Char>
LONG QueryInfo(HKEY handle, Char* class_name, LPDWORD class_count, LPDWORD reserved, LPDWORD subkeys,
               LPDWORD longest_subkey, LPDWORD longest_class, LPDWORD values, LPDWORD longest_value_name,
               LPDWORD longest_value, LPDWORD security, PFILETIME write_time) {
    if (reserved) return ERROR_INVALID_PARAMETER;
    return ReadKey(handle, KEY_QUERY_VALUE, [&](reg::Key& key) {
        auto set = [](LPDWORD out, size_t value) {
            if (out) *out = DWORD(value);
        };
        // Names are measured in UTF-16 units without a terminator and data in stored bytes. A key
        // with no subkeys or values leaves these at 0.
        size_t subkey_name = 0, value_name = 0, value_data = 0;
        for (const auto& subkey : key.subkeys) subkey_name = std::max(subkey_name, subkey->name.size());
        for (const auto& value : key.values) {
            value_name = std::max(value_name, value.name.size());
            value_data = std::max(value_data, value.data.size());
        }
        // This must come before class_count is set to 0, because the old count tells whether the
        // buffer has room for a terminator.
        if (class_name && class_count && *class_count) *class_name = 0;
        set(class_count, 0);
        set(subkeys, key.subkeys.size());
        set(longest_subkey, subkey_name);
        set(longest_class, 0);
        set(values, key.values.size());
        set(longest_value_name, value_name);
        set(longest_value, value_data);
        set(security, 0);
        if (write_time) *write_time = FILETIME{0, 0};
        return LONG(ERROR_SUCCESS);
    });
}

}  // namespace

extern "C" {

// The unnamed parameters, including the security attributes, are ignored.
LSTATUS WINAPI RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD dwOptions,
                               REGSAM samDesired, const SECURITY_ATTRIBUTES*, PHKEY phkResult,
                               LPDWORD lpdwDisposition) {
    return CreateKey(hKey, lpSubKey, dwOptions, samDesired, phkResult, lpdwDisposition);
}

LSTATUS WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD dwOptions,
                               REGSAM samDesired, const SECURITY_ATTRIBUTES*, PHKEY phkResult,
                               LPDWORD lpdwDisposition) {
    // The converted string must stay alive through the call, as CreateKey receives a pointer into
    // it.
    const auto subkey = WideFromAnsi(lpSubKey);
    return CreateKey(hKey, subkey ? subkey->c_str() : nullptr, dwOptions, samDesired, phkResult,
                     lpdwDisposition);
}

LSTATUS WINAPI RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired,
                             PHKEY phkResult) {
    return OpenKeyW(hKey, lpSubKey, samDesired, phkResult);
}

LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired,
                             PHKEY phkResult) {
    const auto subkey = WideFromAnsi(lpSubKey);
    return OpenKeyW(hKey, subkey ? subkey->c_str() : nullptr, samDesired, phkResult);
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
    // Closing a predefined root succeeds and does nothing; the root stays usable.
    if (PredefinedRoot(hKey)) return ERROR_SUCCESS;
    auto* open = reinterpret_cast<OpenKey*>(hKey);
    {
        std::lock_guard lock(handles_mutex);
        // Erasing under the lock lets just one of two threads closing the same handle succeed. The
        // other gets ERROR_INVALID_HANDLE, so the object is deleted once.
        if (!LiveHandles().erase(open)) return ERROR_INVALID_HANDLE;
    }
    delete open;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType,
                              const BYTE* lpData, DWORD cbData) {
    // Null data with a zero count is allowed and stores an empty value.
    if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
    return SetValue(hKey, NameOrDefault(lpValueName), dwType,
                    std::vector<BYTE>(lpData, lpData + (lpData ? cbData : 0)));
}

LSTATUS WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType,
                              const BYTE* lpData, DWORD cbData) {
    if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
    std::vector<BYTE> data(lpData, lpData + (lpData ? cbData : 0));
    if (IsStringType(dwType)) {
        // Text is stored as UTF-16 whichever form wrote it, so both query forms can read it. The
        // length is passed explicitly because REG_MULTI_SZ has NULs between its strings. The three
        // ANSI bytes of "ab" and its terminator become three units, six bytes.
        const std::u16string wide = WideFromAnsi(reinterpret_cast<const char*>(data.data()), data.size());
        data.assign(reinterpret_cast<const BYTE*>(wide.data()),
                    reinterpret_cast<const BYTE*>(wide.data() + wide.size()));
    }
    return SetValue(hKey, WideFromAnsi(lpValueName).value_or(u""), dwType, std::move(data));
}

LSTATUS WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved,
                                LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    return QueryValue(hKey, NameOrDefault(lpValueName), lpReserved, lpType, lpData, lpcbData,
                      StoredData);
}

LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved,
                                LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    // Sizes here refer to the ANSI text, so the count returned can differ from the one
    // RegQueryValueExW gives for the same value.
    return QueryValue(hKey, WideFromAnsi(lpValueName).value_or(u""), lpReserved, lpType, lpData,
                      lpcbData, AnsiData);
}

LSTATUS WINAPI RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    const std::u16string name = NameOrDefault(lpValueName);
    return ChangeKey(hKey, KEY_SET_VALUE, [&](reg::Key& key, bool* modified) {
        *modified = key.RemoveValue(name);
        return *modified ? LONG(ERROR_SUCCESS) : LONG(ERROR_FILE_NOT_FOUND);
    });
}

LSTATUS WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    const std::u16string name = WideFromAnsi(lpValueName).value_or(u"");
    return RegDeleteValueW(hKey, name.c_str());
}

LSTATUS WINAPI RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    // A null subkey is refused here, but an empty string goes through and means the handle's own
    // key. RegDeleteTreeW accepts null as well.
    if (!lpSubKey) return ERROR_INVALID_PARAMETER;
    return DeleteKey(hKey, lpSubKey, false);
}

LSTATUS WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    const auto subkey = WideFromAnsi(lpSubKey);
    if (!subkey) return ERROR_INVALID_PARAMETER;
    return DeleteKey(hKey, subkey->c_str(), false);
}

LSTATUS WINAPI RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey) { return DeleteKey(hKey, lpSubKey, true); }

LSTATUS WINAPI RegDeleteTreeA(HKEY hKey, LPCSTR lpSubKey) {
    const auto subkey = WideFromAnsi(lpSubKey);
    return DeleteKey(hKey, subkey ? subkey->c_str() : nullptr, true);
}

LSTATUS WINAPI RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD,
                             LPWSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    return ReadKey(hKey, KEY_ENUMERATE_SUB_KEYS, [&](reg::Key& key) {
        // The index counts positions in the current store, loaded afresh on each call. Adding or
        // deleting keys between calls therefore shifts what an index refers to; callers stop at
        // ERROR_NO_MORE_ITEMS.
        if (dwIndex >= key.subkeys.size()) return LONG(ERROR_NO_MORE_ITEMS);
        const LONG status = CopyName(key.subkeys[dwIndex]->name, lpName, lpcchName);
        // The class count is read here before ClearEnumExtras sets it to zero.
        if (status == ERROR_SUCCESS && lpClass && lpcchClass && *lpcchClass) *lpClass = 0;
        ClearEnumExtras(lpcchClass, lpftLastWriteTime);
        return status;
    });
}

LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD,
                             LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    return ReadKey(hKey, KEY_ENUMERATE_SUB_KEYS, [&](reg::Key& key) {
        if (dwIndex >= key.subkeys.size()) return LONG(ERROR_NO_MORE_ITEMS);
        // The name is converted first so that CopyName measures the room against its ANSI length.
        const LONG status = CopyName(AnsiFromWide(key.subkeys[dwIndex]->name.c_str()), lpName, lpcchName);
        if (status == ERROR_SUCCESS && lpClass && lpcchClass && *lpcchClass) *lpClass = 0;
        ClearEnumExtras(lpcchClass, lpftLastWriteTime);
        return status;
    });
}

LSTATUS WINAPI RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName,
                             LPDWORD lpcchValueName, LPDWORD lpReserved, LPDWORD lpType,
                             LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved) return ERROR_INVALID_PARAMETER;
    return ReadKey(hKey, KEY_QUERY_VALUE, [&](reg::Key& key) {
        if (dwIndex >= key.values.size()) return LONG(ERROR_NO_MORE_ITEMS);
        const reg::Value& value = key.values[dwIndex];
        // The name goes first: if it does not fit, the type, data and data size are left
        // untouched.
        if (const LONG status = CopyName(value.name, lpValueName, lpcchValueName); status != ERROR_SUCCESS)
            return status;
        if (lpType) *lpType = value.type;
        return CopyData(value.data, lpData, lpcbData);
    });
}

LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                             LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved) return ERROR_INVALID_PARAMETER;
    return ReadKey(hKey, KEY_QUERY_VALUE, [&](reg::Key& key) {
        if (dwIndex >= key.values.size()) return LONG(ERROR_NO_MORE_ITEMS);
        const reg::Value& value = key.values[dwIndex];
        const LONG status = CopyName(AnsiFromWide(value.name.c_str()), lpValueName, lpcchValueName);
        if (status != ERROR_SUCCESS) return status;
        if (lpType) *lpType = value.type;
        // Both name and data are converted before measuring, so each count refers to ANSI bytes.
        return CopyData(AnsiData(value), lpData, lpcbData);
    });
}

LSTATUS WINAPI RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    return QueryInfo(hKey, lpClass, lpcchClass, lpReserved, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen,
                     lpcValues, lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor,
                     lpftLastWriteTime);
}

LSTATUS WINAPI RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                                LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                                LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                                LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    return QueryInfo(hKey, lpClass, lpcchClass, lpReserved, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen,
                     lpcValues, lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor,
                     lpftLastWriteTime);
}

}  // extern "C"
