// Self-registration through the module's exports: the registry tree after
// registering, re-registering over stale entries and unregistering, the
// class reached by ProgID, GetClassInfo before and after registration, and
// a module path too long to register.
#include <set>

#include "test_shell_module.h"

namespace kerf::test {
namespace {

// The braced text form used in key names. It serves library and interface identifiers too, since
// all are plain GUIDs. The text is allocated by the call and freed here once copied; a failure
// gives an empty string.
std::string RegistryForm(REFGUID guid) {
    LPOLESTR text = nullptr;
    if (FAILED(StringFromCLSID(guid, &text))) return "";
    const std::string narrow = Narrow(text);
    CoTaskMemFree(text);
    return narrow;
}

const std::string kClsid = RegistryForm(CLSID_CKerfmark);
const std::string kLibid = RegistryForm(LIBID_Kerfmarker);

// Every key at or below `path` as "K path", every value as
// "V path [name] type = data" (string data without its terminator).
void CollectTree(const std::string& path, std::set<std::string>& out) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    out.insert("K " + path);
    // Names are collected first and visited after the key is closed, so the recursion never holds
    // a parent key open.
    std::vector<std::string> subkeys;
    for (DWORD i = 0;; ++i) {
        char name[256];
        // Set again on each pass, because the call replaces the capacity with the length of the
        // name it found.
        DWORD length = sizeof name;
        if (RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        subkeys.emplace_back(name, length);
    }
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD length = sizeof name;
        DWORD type = 0;
        BYTE data[1024] = {};
        // The first pass offers 1023 bytes, and so does each later one, because the call
        // overwrites size with the amount stored. Larger data would end the loop just as the end
        // of the list does.
        DWORD size = sizeof data - 1;
        if (RegEnumValueA(key, i, name, &length, nullptr, &type, data, &size) != ERROR_SUCCESS)
            break;
        std::string text(reinterpret_cast<const char*>(data), size);
        // Just one terminator is dropped. An empty string value is stored as a single zero byte
        // and ends up as empty text.
        if (!text.empty() && text.back() == '\0') text.pop_back();
        // The default value has an empty name and shows as "[]". The type is its number, 1 for
        // REG_SZ.
        out.insert("V " + path + " [" + std::string(name, length) + "] " + std::to_string(type) +
                   " = " + text);
    }
    RegCloseKey(key);
    for (const std::string& subkey : subkeys) CollectTree(path + "\\" + subkey, out);
}

// The entries of the class registration and the application identifier.
std::set<std::string> RegisteredEntries() {
    // A root that is missing adds nothing, so an empty set means that all five are gone. The
    // shared parents CLSID and AppID are left out, which keeps other classes from disturbing the
    // comparison.
    std::set<std::string> tree;
    const std::string roots[] = {"Kerfmarker.Kerfmark.1", "Kerfmarker.Kerfmark", "CLSID\\" + kClsid,
                                 "AppID\\" + kLibid, "AppID\\Kerfmarker.DLL"};
    for (const std::string& root : roots)
        CollectTree(root, tree);
    return tree;
}

std::set<std::string> ExpectedEntries(const std::string& module_path) {
    const std::string clsid_key = "CLSID\\" + kClsid;
    // The comparison is exact in both directions: an extra entry fails it just as a missing one
    // does. A key listed without a V line, such as Programmable, must hold no value at all.
    return {
        "K Kerfmarker.Kerfmark.1",
        "V Kerfmarker.Kerfmark.1 [] 1 = CKerfmark Object",
        "K Kerfmarker.Kerfmark.1\\CLSID",
        "V Kerfmarker.Kerfmark.1\\CLSID [] 1 = " + kClsid,
        "K Kerfmarker.Kerfmark",
        "V Kerfmarker.Kerfmark [] 1 = CKerfmark Object",
        "K Kerfmarker.Kerfmark\\CLSID",
        "V Kerfmarker.Kerfmark\\CLSID [] 1 = " + kClsid,
        "K Kerfmarker.Kerfmark\\CurVer",
        "V Kerfmarker.Kerfmark\\CurVer [] 1 = Kerfmarker.Kerfmark.1",
        "K " + clsid_key,
        "V " + clsid_key + " [] 1 = CKerfmark Object",
        "V " + clsid_key + " [AppID] 1 = " + kLibid,
        "K " + clsid_key + "\\ProgID",
        "V " + clsid_key + "\\ProgID [] 1 = Kerfmarker.Kerfmark.1",
        "K " + clsid_key + "\\VersionIndependentProgID",
        "V " + clsid_key + "\\VersionIndependentProgID [] 1 = Kerfmarker.Kerfmark",
        "K " + clsid_key + "\\Programmable",
        "K " + clsid_key + "\\InprocServer32",
        "V " + clsid_key + "\\InprocServer32 [] 1 = " + module_path,
        "V " + clsid_key + "\\InprocServer32 [ThreadingModel] 1 = apartment",
        "K " + clsid_key + "\\TypeLib",
        "V " + clsid_key + "\\TypeLib [] 1 = " + kLibid,
        "K AppID\\" + kLibid,
        "V AppID\\" + kLibid + " [] 1 = Kerfmarker",
        "K AppID\\Kerfmarker.DLL",
        "V AppID\\Kerfmarker.DLL [AppID] 1 = " + kLibid,
    };
}

bool KeyExists(const std::string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Creates the key along with any missing parents; a null name sets the default value. A failed
// ASSERT leaves only this helper, and the calling test goes on.
void SetString(const std::string& path, const char* name, const std::string& data) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The stored size counts the terminator, as REG_SZ data should.
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                             DWORD(data.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

class ShellRegistration : public testing::Test {
protected:
    void SetUp() override {
        // The tests call straight through the export pointers, so an incomplete module has to stop
        // them here.
        ASSERT_TRUE(Module().complete());
        UseFreshRegistry();
    }
};

TEST_F(ShellRegistration, RegisterWritesTheClassAndApplicationEntries) {
    // The module is loaded from KERF_MODULE_PATH, and that same path has to appear under
    // InprocServer32.
    ASSERT_EQ(Module().register_server(), S_OK);
    EXPECT_EQ(RegisteredEntries(), ExpectedEntries(KERF_MODULE_PATH));
    // The type library's own registration, for the library and the interface.
    EXPECT_TRUE(KeyExists("TypeLib\\" + kLibid));
    // Interface entries are keyed by the interface identifier, not by the library's.
    EXPECT_TRUE(KeyExists("Interface\\" + RegistryForm(IID_IKerfmark)));

    // Registering again changes nothing.
    ASSERT_EQ(Module().register_server(), S_OK);
    EXPECT_EQ(RegisteredEntries(), ExpectedEntries(KERF_MODULE_PATH));
}

TEST_F(ShellRegistration, ReRegisteringRebuildsTheClassKey) {
    const std::string clsid_key = "CLSID\\" + kClsid;
    // Leftovers of several kinds: a default value to overwrite, a value and subkeys that
    // registration does not write, and one nested below a key that it does. Overwriting alone
    // would leave some behind, so the class key has to be deleted before it is written.
    SetString(clsid_key, nullptr, "An older server");
    SetString(clsid_key, "Stale", "1");
    SetString(clsid_key + "\\LocalServer32", nullptr, "/opt/old/server.exe");
    SetString(clsid_key + "\\Programmable\\Leftover", nullptr, "x");
    SetString(clsid_key + "\\InprocServer32", nullptr, "/opt/old/libkerfmarker.so");
    SetString("Kerfmarker.Kerfmark\\Insertable", nullptr, "");

    ASSERT_EQ(Module().register_server(), S_OK);
    std::set<std::string> expected = ExpectedEntries(KERF_MODULE_PATH);
    // The ProgID keys are not rebuilt: a subkey of their own stays.
    expected.insert("K Kerfmarker.Kerfmark\\Insertable");
    // The data is an empty string, so the line ends right after the equals sign and its space.
    expected.insert("V Kerfmarker.Kerfmark\\Insertable [] 1 = ");
    EXPECT_EQ(RegisteredEntries(), expected);
}

TEST_F(ShellRegistration, UnregisterRemovesTheEntriesAndKeepsTheRoots) {
    SetString("CLSID\\{00000000-1111-2222-3333-444444444444}", nullptr, "Another class");
    ASSERT_EQ(Module().register_server(), S_OK);
    // Anything below the removed keys goes with them.
    SetString("Kerfmarker.Kerfmark.1\\Extra", nullptr, "x");
    // Added after registering, because registering rebuilds the class key and would already have
    // removed it.
    SetString("CLSID\\" + kClsid + "\\InprocServer32\\Extra", nullptr, "x");

    ASSERT_EQ(Module().unregister_server(), S_OK);
    EXPECT_EQ(RegisteredEntries(), std::set<std::string>{});
    EXPECT_FALSE(KeyExists("TypeLib\\" + kLibid));
    EXPECT_TRUE(KeyExists("CLSID"));
    // Nothing else lies below AppID by now, so this shows that the parent stays even when empty.
    // CLSID still holds the other class.
    EXPECT_TRUE(KeyExists("AppID"));
    EXPECT_TRUE(KeyExists("CLSID\\{00000000-1111-2222-3333-444444444444}"));
}

TEST_F(ShellRegistration, UnregisterSkipsKeysAlreadyMissing) {
    ASSERT_EQ(Module().register_server(), S_OK);
    ASSERT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "Kerfmarker.Kerfmark.1"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, "Kerfmarker.Kerfmark"), ERROR_SUCCESS);
    // A gap inside a key that is otherwise present, where the rows above remove whole top-level
    // keys.
    ASSERT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, ("CLSID\\" + kClsid + "\\ProgID").c_str()),
              ERROR_SUCCESS);
    // RegDeleteKeyA takes only keys without subkeys. This one holds just a value, while the ProgID
    // keys need the tree version.
    ASSERT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "AppID\\Kerfmarker.DLL"), ERROR_SUCCESS);

    ASSERT_EQ(Module().unregister_server(), S_OK);
    EXPECT_EQ(RegisteredEntries(), std::set<std::string>{});
}

TEST_F(ShellRegistration, RegistryFailureStopsRegistrationWithItsErrorCode) {
    // A store that cannot be written: its folder is a regular file.
    setenv("KERF_REGISTRY_FILE", (std::string(KERF_MODULE_PATH) + "/registry").c_str(), 1);
    // Both results are kept and the registry path is put back before anything is checked.
    const HRESULT registered = Module().register_server();
    const HRESULT unregistered = Module().unregister_server();
    UseFreshRegistry();
    // Only the upper half is compared: 0x8007 marks a Win32 error carried in an HRESULT, and the
    // particular error code is left open.
    EXPECT_EQ(registered & 0xFFFF0000, HRESULT(0x80070000)) << std::hex << registered;
    EXPECT_EQ(unregistered & 0xFFFF0000, HRESULT(0x80070000)) << std::hex << unregistered;
}

TEST_F(ShellRegistration, RegisteredClassIsCreatedByProgId) {
    ASSERT_EQ(Module().register_server(), S_OK);
    // Both the version-independent name and the versioned one have to lead to the same class.
    for (const char16_t* prog_id : {u"Kerfmarker.Kerfmark", u"Kerfmarker.Kerfmark.1"}) {
        CLSID clsid = GUID_NULL;
        EXPECT_EQ(CLSIDFromProgID(prog_id, &clsid), S_OK);
        EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CKerfmark));
    }
    // COM must be initialized on this thread before CoCreateInstance. SUCCEEDED also accepts
    // S_FALSE, the answer when that was done earlier.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    IDispatch* object = nullptr;
    // Unlike CreateCutter, this finds the module through the registry entries written above, not
    // through its loaded exports.
    ASSERT_EQ(CoCreateInstance(CLSID_CKerfmark, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    // GetIDsOfNames takes pointers to writable text, so the name lives in a string of its own
    // rather than in a literal.
    std::u16string name = u"get_Format";
    LPOLESTR names[] = {name.data()};
    DISPID dispid = 0;
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, 0, &dispid), S_OK);
    // Callers that bind by number depend on this identifier, so a change in the interface's
    // numbering shows up here.
    EXPECT_EQ(dispid, 13);
    // The last reference has to go before CoUninitialize, which may unload the module that holds
    // the object's code.
    EXPECT_EQ(object->Release(), 0u);
    CoUninitialize();
}

TEST_F(ShellRegistration, GetClassInfoNeedsTheRegisteredLibrary) {
    // A copy of the module, so that its class type-information cache
    // starts empty whatever ran before in this process.
    const std::string path = ModuleCopy(TempDir() + "/shell-classinfo-" + std::to_string(getpid()));
    ASSERT_FALSE(path.empty());
    // The copy has its own class object and counts, so the checks at the end say nothing about the
    // shared module.
    const ShellModule module = ShellModule::Load(path);
    ASSERT_TRUE(module.complete());
    IKerfmark* cutter = CreateCutter(module);
    ASSERT_NE(cutter, nullptr);
    IProvideClassInfo* provider = nullptr;
    ASSERT_EQ(cutter->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&provider)),
              S_OK);

    // Starts as a non-null marker, so the null check below proves that the failed call cleared it.
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
    EXPECT_TRUE(FAILED(provider->GetClassInfo(&info)));
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(provider->GetClassInfo(nullptr), E_POINTER);

    // The same object is asked again after registering. The earlier failure must not have been
    // remembered, or this would fail too.
    ASSERT_EQ(module.register_server(), S_OK);
    ASSERT_EQ(provider->GetClassInfo(&info), S_OK);
    ASSERT_NE(info, nullptr);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, CLSID_CKerfmark));
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    // The attributes belong to the type information and go back through it, while it is still
    // referenced.
    info->ReleaseTypeAttr(attr);
    ITypeInfo2* info2 = nullptr;
    EXPECT_EQ(info->QueryInterface(IID_ITypeInfo2, reinterpret_cast<void**>(&info2)), S_OK);
    if (info2) info2->Release();

    // The cached object, with a reference added for each caller.
    ITypeInfo* again = nullptr;
    ASSERT_EQ(provider->GetClassInfo(&again), S_OK);
    // The same pointer shows that the second call did not load the type information anew. Each
    // call gave a reference, so each is released below.
    EXPECT_EQ(again, info);
    again->Release();
    info->Release();

    provider->Release();
    // The provider shared the cutter's count: 2 with both held, 1 after the line above, 0 here.
    EXPECT_EQ(cutter->Release(), 0u);
    EXPECT_EQ(module.unregister_server(), S_OK);
    // Nothing holds the copy once the cutter is gone, even though type information was handed out
    // before.
    EXPECT_EQ(module.can_unload_now(), S_OK);
}

TEST_F(ShellRegistration, ModulePathOfMaxPathCharactersIsRefused) {
    // The loop below adds 61 characters at a time, so each folder name stays short while the whole
    // path reaches the limit even before the file name is added.
    std::string folder = TempDir() + "/shell-long-path-" + std::to_string(getpid());
    while (folder.size() < MAX_PATH) folder += "/" + std::string(60, 'd');
    const std::string path = ModuleCopy(folder);
    ASSERT_FALSE(path.empty());
    const ShellModule module = ShellModule::Load(path);
    // Loading from the long path works; the limit applies to registering only.
    ASSERT_TRUE(module.complete());
    // ERROR_INSUFFICIENT_BUFFER, 122 or 0x7A, as an HRESULT.
    EXPECT_EQ(module.register_server(), HRESULT(0x8007007A));
    // The refusal comes before the first write, so no partial registration is left. Unregistering
    // gives the same error.
    EXPECT_EQ(RegisteredEntries(), std::set<std::string>{});
    EXPECT_EQ(module.unregister_server(), HRESULT(0x8007007A));
}

}  // namespace
}  // namespace kerf::test
