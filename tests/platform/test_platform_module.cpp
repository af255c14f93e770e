// Modules, resources and in-process class loading of the platform layer,
// through a small server module built for these tests.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kerf_platform.h"
#include "media_fixtures.h"
#include "registry_sandbox.h"

namespace {

using kerf::test::RegistrySandbox;

// Drives module handles, loading, resources and COM activation of the platform layer against one
// real shared object, whose path the build supplies here. The load count belongs to the whole
// process and several tests expect the server to be absent, so tests give back the references they
// take. Expected paths pass through Canonical and reported ones through ModulePath, which lets
// them be compared as plain strings. Resource tests compare what the layer finds with the payload
// files the server was built from. The class tests add a sandboxed registry, through which
// CoCreateInstance is led to the same server.
const char kServer[] = KERF_TEST_INPROC_SERVER;

// {6A1F52C4-93B0-4D7E-A2C1-5E0B9D3F7A11}, the server's class.
const CLSID kTestClass = {0x6A1F52C4, 0x93B0, 0x4D7E, {0xA2, 0xC1, 0x5E, 0x0B, 0x9D, 0x3F, 0x7A, 0x11}};
// Has to change together with the binary form above: GuidStrings converts one into the other, and
// RegisterServer builds its key path from this text. It is 38 characters long, 32 digits, four
// dashes and two braces.
const char16_t kTestClassString[] = u"{6A1F52C4-93B0-4D7E-A2C1-5E0B9D3F7A11}";

// Resolves links and relative parts, which works just for a file that exists; failure gives an
// empty string. The layer is expected to report resolved paths, so a path from the build must pass
// through here before it is compared.
std::string Canonical(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? resolved : "";
}

// Copies the stream buffer unformatted, so zero bytes and line ends survive. A file that cannot be
// opened yields an empty string, not an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The process id keeps test processes running side by side from sharing a file. A second call with
// the same name overwrites the first file, and the caller removes it. The stream is a temporary
// that closes at the end of its statement, so the bytes are written out before the path is
// returned.
std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = kerf::test::TempDir() + "/module-" + name + "-" + std::to_string(::getpid());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string ModulePath(HMODULE module) {
    char path[PATH_MAX];
    return GetModuleFileNameA(module, path, sizeof path) ? path : "";
}

// Function cannot be deduced from the arguments, so the caller spells it out. Nothing checks that
// signature against the export; the two must be kept in step by hand. An unknown name comes back
// as a null pointer.
template <class Function>
Function Export(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// Needed for its address alone, which lies in the test program's own code.
void ThisFunction() {}

TEST(ModuleFileName, OfTheProgramAndOfCodeInsideIt) {
    // The link leads to the running program, the module that a null handle stands for.
    const std::string program = Canonical("/proc/self/exe");
    EXPECT_EQ(ModulePath(nullptr), program);
    HMODULE own = kerf_ModuleOfAddress(reinterpret_cast<const void*>(&ThisFunction));
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(ModulePath(own), program);
    EXPECT_EQ(GetModuleHandleA(nullptr), own);
    EXPECT_EQ(kerf_ModuleOfAddress(nullptr), nullptr);
    // A valid address is not enough: the stack belongs to no module, so the lookup must not fall
    // back to the program.
    int on_the_stack = 0;
    EXPECT_EQ(kerf_ModuleOfAddress(&on_the_stack), nullptr);
}

TEST(ModuleFileName, TruncatesToTheBufferLikeThePlatform) {
    const std::string program = Canonical("/proc/self/exe");
    const DWORD length = DWORD(program.size());
    std::vector<char> buffer(length + 8, 'x');
    SetLastError(0);
    // For a path of 20 characters this call gets 21 and returns 20. The next one gets 20, stores
    // 19 characters and a terminator, and returns 20 as well, so the last error is what tells a
    // full answer from a cut one.
    EXPECT_EQ(GetModuleFileNameA(nullptr, buffer.data(), length + 1), length);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    // One character short: nSize returned, nSize-1 characters and a terminator.
    EXPECT_EQ(GetModuleFileNameA(nullptr, buffer.data(), length), length);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::string(buffer.data()), program.substr(0, length - 1));
    // With no room even for a terminator the result is 0 instead of nSize, under the same error.
    EXPECT_EQ(GetModuleFileNameA(nullptr, buffer.data(), 0), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));

    std::vector<WCHAR> wide(length + 1);
    EXPECT_EQ(GetModuleFileNameW(nullptr, wide.data(), length + 1), length);
    // Widening byte by byte equals the UTF-16 text for ASCII paths, so the test program has to
    // live under such a path.
    EXPECT_EQ(std::u16string(wide.data()), std::u16string(program.begin(), program.end()));
    // A value that is no module handle has to be refused by lookup, without being followed as a
    // pointer.
    EXPECT_EQ(GetModuleFileNameA(reinterpret_cast<HMODULE>(0x10), buffer.data(), length), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

TEST(ModuleFileName, OfAModuleLoadedByOtherMeans) {
    // Loading with dlopen goes round LoadLibrary, so the layer has to work out the module from an
    // address inside it. The handle must then serve for names, exports and resources like one from
    // LoadLibrary.
    void* library = ::dlopen(kServer, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    HMODULE handle = kerf_ModuleOfAddress(::dlsym(library, "TestServer_OwnPath"));
    EXPECT_EQ(ModulePath(handle), Canonical(kServer));
    EXPECT_NE(GetProcAddress(handle, "DllGetClassObject"), nullptr);
    EXPECT_NE(FindResourceW(handle, MAKEINTRESOURCEW(1), u"TYPELIB"), nullptr);
    ::dlclose(library);
    // RTLD_NOLOAD succeeds just when the library is still present, and then adds a reference that
    // must be closed again. In that case the handle is still good and the stale-handle check below
    // would have no meaning.
    if (void* still = ::dlopen(kServer, RTLD_NOW | RTLD_NOLOAD)) {
        ::dlclose(still);
        GTEST_SKIP() << "still loaded by another test";
    }
    char path[PATH_MAX];
    EXPECT_EQ(GetModuleFileNameA(handle, path, sizeof path), 0u);  // the handle went with the module
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
}

TEST(LoadLibrary, CountsReferencesAndCallsDllMain) {
    // Two references are taken, one through each character form, and both are given back at the
    // end; a reference left over would upset later tests that expect the server to be gone.
    HMODULE first = LoadLibraryA(kServer);
    ASSERT_NE(first, nullptr) << GetLastError();
    HMODULE second = LoadLibraryW(std::u16string(kServer, kServer + std::strlen(kServer)).c_str());
    EXPECT_EQ(second, first);
    EXPECT_EQ(ModulePath(first), Canonical(kServer));

    auto attached = Export<HINSTANCE (*)()>(first, "TestServer_AttachedInstance");
    auto attach_calls = Export<LONG (*)()>(first, "TestServer_AttachCalls");
    auto own_path = Export<DWORD (*)(LPSTR, DWORD)>(first, "TestServer_OwnPath");
    ASSERT_TRUE(attached && attach_calls && own_path);
    EXPECT_EQ(attached(), first);  // DllMain saw the handle LoadLibrary returned
    // The second load raised the count and must not have run the attach code again.
    EXPECT_EQ(attach_calls(), 1);
    char path[PATH_MAX] = {};
    EXPECT_GT(own_path(path, sizeof path), 0u);  // the server's own copy of the layer
    EXPECT_EQ(std::string(path), Canonical(kServer));
    // A handle from this copy of the layer means the same to the server's copy.
    auto path_of_instance = Export<DWORD (*)(LPSTR, DWORD)>(first, "TestServer_PathOfInstance");
    ASSERT_TRUE(path_of_instance);
    // The buffer still holds the same path from the call before, so the nonzero result is what
    // shows that this call answered.
    EXPECT_GT(path_of_instance(path, sizeof path), 0u);
    EXPECT_EQ(std::string(path), Canonical(kServer));

    EXPECT_NE(GetProcAddress(first, "DllGetClassObject"), nullptr);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(first, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(GetProcAddress(first, "malloc"), nullptr);  // reachable, but not the module's own
    // An ordinal travels as a small number in the pointer argument and must not be read as a
    // string.
    EXPECT_EQ(GetProcAddress(first, MAKEINTRESOURCEA(1)), nullptr);
    // The bare file name has to find the module just as the full path does.
    EXPECT_EQ(GetModuleHandleA("libkerf_test_inproc_server.so"), first);

    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_EQ(GetModuleHandleA(kServer), first);  // still loaded
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(GetModuleHandleA(kServer), nullptr);
    EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST(LoadLibrary, FailuresSetTheSystemError) {
    EXPECT_EQ(LoadLibraryA("/nonexistent/module.so"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
    // A file that exists but is no loadable image must be told apart from a missing one.
    const std::string text = WriteFile("not-elf", "just text\n");
    EXPECT_EQ(LoadLibraryA(text.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_EXE_FORMAT));
    // A data file load reports absence as a missing file, where the ordinary load above reports a
    // missing module.
    EXPECT_EQ(LoadLibraryExA("/nonexistent/data.res", nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    std::filesystem::remove(text);
}

TEST(LoadLibrary, DllMainRefusingFailsTheLoad) {
    // In a child, so the refusal cannot meet a copy this process has loaded.
    const pid_t child = fork();
    // The variable is set in the child alone, so the parent's environment stays as it was. The
    // child answers through its exit status, because an expectation that failed there would not
    // reach the parent's results.
    if (child == 0) {
        ::setenv("KERF_TEST_SERVER_REFUSE_ATTACH", "1", 1);
        // The error is read straight after the load, before GetModuleHandleA can replace it; &&
        // keeps that order.
        const bool refused = LoadLibraryA(kServer) == nullptr && GetLastError() == ERROR_DLL_INIT_FAILED &&
                             GetModuleHandleA(kServer) == nullptr;
        _exit(refused ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit code has a meaning only after a normal exit, so a child that crashed counts as a
    // failure.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(LoadLibrary, AsDataFileRunsNoCode) {
    HMODULE data = LoadLibraryExA(kServer, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(GetProcAddress(data, "DllGetClassObject"), nullptr);
    EXPECT_EQ(GetModuleHandleA(kServer), nullptr);  // nothing was loaded
    char path[64];
    // A buffer that is merely too short would return 64, as the truncation test shows; 0 means
    // that the handle has no module name.
    EXPECT_EQ(GetModuleFileNameA(data, path, sizeof path), 0u);
    EXPECT_NE(FindResourceA(data, MAKEINTRESOURCEA(1), "TYPELIB"), nullptr);
    EXPECT_TRUE(FreeLibrary(data));
    // The first call ended the handle, so a second one must be refused instead of freeing twice.
    EXPECT_FALSE(FreeLibrary(data));
}

// ---- Resources ----

std::string ResourceText(HMODULE module, HRSRC found) {
    // The bytes belong to the module, so they are copied before the caller can free it. Resource
    // data carries no terminator of its own, hence the length from SizeofResource.
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = LockResource(loaded);
    const DWORD size = SizeofResource(module, found);
    return data ? std::string(static_cast<const char*>(data), size) : "<no data>";
}

// One row of the table in CheckLookups. The pointers are borrowed, so strings passed through c_str
// must outlive the table; error counts just for rows without content.
struct Lookup {
    const char16_t* type;  // null: the MAKEINTRESOURCE id in type_id
    WORD type_id;
    const char16_t* name;  // null: the id in name_id
    WORD name_id;
    WORD language;         // 0 with FindResourceW, else FindResourceExW
    const char* content;   // null: must fail
    DWORD error;
};

// Runs one table against a loaded module and against a data file, so both must answer alike. A
// failed ASSERT leaves this helper but not the test that called it.
void CheckLookups(HMODULE module) {
    const std::string typelib = ReadFile(std::string(KERF_TEST_SERVER_RC_DIR) + "/payload_typelib.txt");
    const std::string script = ReadFile(std::string(KERF_TEST_SERVER_RC_DIR) + "/payload_script.rgs");
    // The second row must reach the same entry as the first: case is ignored, and the name "#1"
    // means the number 1. Resource 102 shows the language rule from both sides: a neutral request
    // takes whatever language there is, while an explicit 0x0807 fails although the entry exists.
    const Lookup lookups[] = {
        {u"TYPELIB", 0, nullptr, 1, 0, typelib.c_str(), 0},
        {u"typelib", 0, u"#1", 0, 0, typelib.c_str(), 0},
        {u"REGISTRY", 0, nullptr, 101, 0, script.c_str(), 0},  // neutral asks: US English first
        {u"REGISTRY", 0, nullptr, 101, 0x0409, script.c_str(), 0},
        {u"REGISTRY", 0, nullptr, 101, 0x0407, "Deutsch", 0},
        {u"REGISTRY", 0, nullptr, 102, 0, "nur Deutsch", 0},  // any language as a last resort
        {u"REGISTRY", 0, nullptr, 102, 0x0807, nullptr, ERROR_RESOURCE_LANG_NOT_FOUND},
        {u"CUSTOM", 0, u"greeting", 0, 0, "neutral", 0},
        {u"Custom", 0, u"GREETING", 0, 0x0407, "neutral", 0},  // falls back to neutral
        {u"REGISTRY", 0, nullptr, 999, 0, nullptr, ERROR_RESOURCE_NAME_NOT_FOUND},
        {u"NOTYPE", 0, nullptr, 1, 0, nullptr, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {nullptr, 10 /* RT_RCDATA */, nullptr, 1, 0, nullptr, ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const Lookup& l : lookups) {
        const LPCWSTR type = l.type ? l.type : MAKEINTRESOURCEW(l.type_id);
        const LPCWSTR name = l.name ? l.name : MAKEINTRESOURCEW(l.name_id);
        // The label takes just the first letter of the type, so the fourth row reads "R 101 lang
        // 1033".
        const std::string what = (l.type ? std::string(l.type, l.type + 1) : "#") + " " +
                                 std::to_string(l.name_id) + " lang " + std::to_string(l.language);
        SetLastError(0);
        // The two calls take type and name in opposite order.
        HRSRC found = l.language ? FindResourceExW(module, type, name, l.language) : FindResourceW(module, name, type);
        if (!l.content) {
            EXPECT_EQ(found, nullptr) << what;
            EXPECT_EQ(GetLastError(), l.error) << what;
            continue;
        }
        ASSERT_NE(found, nullptr) << what << " error " << GetLastError();
        EXPECT_EQ(ResourceText(module, found), l.content) << what;
    }
}

TEST(Resources, FoundInALoadedModuleAndInADataFile) {
    HMODULE loaded = LoadLibraryA(kServer);
    ASSERT_NE(loaded, nullptr);
    CheckLookups(loaded);
    FreeLibrary(loaded);
    HMODULE data = LoadLibraryExW(std::u16string(kServer, kServer + std::strlen(kServer)).c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(data, nullptr);
    CheckLookups(data);
    FreeLibrary(data);
}

TEST(Resources, AnsiNamesAndTheVersionResource) {
    HMODULE data = LoadLibraryExA(kServer, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(data, nullptr);
    HRSRC found = FindResourceA(data, MAKEINTRESOURCEA(101), "REGISTRY");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(ResourceText(data, found), ReadFile(std::string(KERF_TEST_SERVER_RC_DIR) + "/payload_script.rgs"));
    // Both character forms must give the same handle for the same entry, not merely equal bytes.
    EXPECT_EQ(FindResourceExA(data, "REGISTRY", MAKEINTRESOURCEA(101), 0x0407),
              FindResourceExW(data, u"REGISTRY", MAKEINTRESOURCEW(101), 0x0407));

    found = FindResourceA(data, MAKEINTRESOURCEA(1), RT_VERSION);
    ASSERT_NE(found, nullptr);
    const std::string version = ResourceText(data, found);
    const char16_t marker[] = u"OLESelfRegister";
    // The terminator is left out so the name matches inside longer data: 15 characters, 30 bytes.
    const std::string marker_bytes(reinterpret_cast<const char*>(marker), sizeof marker - sizeof(char16_t));
    EXPECT_NE(version.find(marker_bytes), std::string::npos);
    // Three 16-bit fields come before the key of a version resource, which puts its text at byte
    // 6.
    EXPECT_EQ(std::memcmp(version.data() + 6, u"VS_VERSION_INFO", 30), 0);

    // A handle from another module is refused.
    HMODULE other = LoadLibraryExA(kServer, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    // Both handles come from the same file, yet found belongs to data alone; equal content does
    // not make it valid for other.
    EXPECT_EQ(LoadResource(other, found), nullptr);
    EXPECT_EQ(SizeofResource(other, found), 0u);
    FreeLibrary(other);
    FreeLibrary(data);
}

TEST(Resources, AModuleWithoutResources) {
    SetLastError(0);
    // The null handle means the test program, which has no resources at all, so the error differs
    // from the one for an unknown type.
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(1), u"TYPELIB"), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_DATA_NOT_FOUND));
}

TEST(Resources, AResFileIsADataFileToo) {
    // The build has to put the compiled resource file in the server's folder.
    const std::string res = std::filesystem::path(kServer).parent_path().string() + "/platform_server.res";
    HMODULE data = LoadLibraryExA(res.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(data, nullptr);
    HRSRC found = FindResourceW(data, MAKEINTRESOURCEW(102), u"REGISTRY");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(ResourceText(data, found), "nur Deutsch");
    FreeLibrary(data);
}

// Damaged files: every prefix of the server and a few corrupted copies
// must be read without a crash; whatever is found lies inside the file.
TEST(Resources, DamagedFilesAreSafe) {
    const std::string image = ReadFile(kServer);
    const std::string res = ReadFile(std::filesystem::path(kServer).parent_path().string() + "/platform_server.res");
    // Guards the fixed offsets below, of which the highest byte overwritten in the image is 0x3E +
    // 3 = 0x41.
    ASSERT_GT(image.size(), 1000u);
    std::vector<std::string> variants;
    for (size_t length : {size_t(0), size_t(16), size_t(63), size_t(64), image.size() / 2, image.size() - 1})
        variants.push_back(image.substr(0, length));
    // Steps of 7 cut at changing alignments: 0, 7, 14 and 21 leave 0, 3, 2 and 1 when divided by
    // 4, so cuts fall inside fields as well as between them.
    for (size_t length = 0; length <= res.size(); length += 7) variants.push_back(res.substr(0, length));
    // Each variant damages one place in a fresh copy; four bytes of 0xFF turn a size or offset
    // stored there into a very large number.
    for (size_t offset : {size_t(0x20), size_t(0x28), size_t(0x3A), size_t(0x3C), size_t(0x3E)}) {
        std::string corrupt = image;
        for (size_t i = 0; i < 4; ++i) corrupt[offset + i] = char(0xFF);
        variants.push_back(corrupt);
    }
    for (size_t offset : {size_t(0x20), size_t(0x24), size_t(0x2C), size_t(0x40)}) {
        std::string corrupt = res;
        for (size_t i = 0; i < 4; ++i) corrupt[offset + i] = char(0xFF);
        variants.push_back(corrupt);
    }
    for (size_t v = 0; v < variants.size(); ++v) {
        const std::string path = WriteFile("damaged", variants[v]);
        HMODULE data = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        // Opening has to succeed even for the empty file; damage may show itself only when a
        // resource is looked up.
        ASSERT_NE(data, nullptr);
        for (WORD id : {1, 101, 102}) {
            for (LPCWSTR type : {u"TYPELIB", u"REGISTRY"}) {
                HRSRC found = FindResourceW(data, MAKEINTRESOURCEW(id), type);
                // Not finding an entry in a damaged file is a proper answer; only what is found
                // gets checked.
                if (!found) continue;
                const auto* bytes = static_cast<const char*>(LockResource(LoadResource(data, found)));
                const DWORD size = SizeofResource(data, found);
                ASSERT_NE(bytes, nullptr);
                EXPECT_LE(size, variants[v].size()) << v;
                if (size) {
                    // Searching the variant for the returned bytes catches data taken from beyond
                    // the file. An empty result is left out, since an empty string is found
                    // everywhere.
                    EXPECT_NE(variants[v].find(std::string(bytes, size)), std::string::npos) << v;
                }
            }
        }
        FreeLibrary(data);
        std::filesystem::remove(path);
    }
}

// ---- GUID strings and class loading ----

TEST(GuidStrings, RegistryFormBothWays) {
    LPOLESTR text = nullptr;
    ASSERT_EQ(StringFromCLSID(kTestClass, &text), S_OK);
    EXPECT_EQ(std::u16string(text), kTestClassString);
    CoTaskMemFree(text);
    OLECHAR buffer[39];
    // The count includes the terminator: 38 characters need 39, and a buffer one short gives 0
    // instead of a cut string.
    EXPECT_EQ(StringFromGUID2(kTestClass, buffer, 39), 39);
    EXPECT_EQ(std::u16string(buffer), kTestClassString);
    EXPECT_EQ(StringFromGUID2(kTestClass, buffer, 38), 0);

    CLSID parsed{};
    EXPECT_EQ(CLSIDFromString(u"{6a1f52c4-93b0-4d7e-a2c1-5e0b9d3f7a11}", &parsed), S_OK);
    EXPECT_EQ(parsed, kTestClass);
    IID iid{};
    EXPECT_EQ(IIDFromString(kTestClassString, &iid), S_OK);
    EXPECT_EQ(iid, kTestClass);
    // A null string is no error and means GUID_NULL; parsed still held the test class, so the next
    // check shows it was overwritten.
    EXPECT_EQ(CLSIDFromString(nullptr, &parsed), S_OK);
    EXPECT_EQ(parsed, GUID_NULL);
    // In turn: empty, one digit short, no closing brace, no braces, a dash one place late, and a G
    // among the digits. The last two have the right length of 38, so counting characters would not
    // reject them.
    for (const char16_t* bad : {u"", u"{6A1F52C4-93B0-4D7E-A2C1-5E0B9D3F7A1}", u"{6A1F52C4-93B0-4D7E-A2C1-5E0B9D3F7A11",
                                u"6A1F52C4-93B0-4D7E-A2C1-5E0B9D3F7A11", u"{6A1F52C4-93B0-4D7E-A2C15-E0B9D3F7A11}",
                                u"{6A1F52C4-93B0-4D7E-A2C1-5E0B9D3F7A1G}"}) {
        EXPECT_EQ(IIDFromString(bad, &iid), E_INVALIDARG) << lstrlenW(bad);
        EXPECT_EQ(CLSIDFromString(bad, &parsed), CO_E_CLASSSTRING) << lstrlenW(bad);
    }
}

// Gives each test a registry sandbox named after it and an initialised COM. A test that calls
// CoUninitialize itself must initialise again before it ends, to keep the destructor's call
// balanced.
class ClassLoading : public ::testing::Test {
protected:
    ClassLoading() : sandbox_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {
        CoInitialize(nullptr);
    }
    // Runs before sandbox_ is destroyed, so COM shuts down while the sandbox still stands.
    ~ClassLoading() override { CoUninitialize(); }

    static void SetDefault(const std::u16string& path, const std::u16string& value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr),
                  ERROR_SUCCESS);
        // A null name means the key's default value. The size is in bytes with the terminator:
        // "Kerf.Test.1" has 11 characters and takes 24.
        ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 DWORD((value.size() + 1) * sizeof(char16_t))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static void RegisterServer(const std::string& path) {
        SetDefault(u"CLSID\\" + std::u16string(kTestClassString) + u"\\InprocServer32",
                   std::u16string(path.begin(), path.end()));
    }

    RegistrySandbox sandbox_;
};

TEST_F(ClassLoading, CreatesThroughTheRegisteredServer) {
    RegisterServer(Canonical(kServer));
    IUnknown* object = nullptr;
    ASSERT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    ASSERT_NE(object, nullptr);
    HMODULE server = GetModuleHandleA(kServer);
    ASSERT_NE(server, nullptr);
    auto live_objects = Export<LONG (*)()>(server, "TestServer_LiveObjects");
    EXPECT_EQ(live_objects(), 1);

    // Starts out non-null, so the check below shows that a failed call clears the caller's
    // pointer.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    // An object made for the refused interface must not stay behind in the server's count.
    EXPECT_EQ(live_objects(), 1);

    IClassFactory* first = nullptr;
    IClassFactory* second = nullptr;
    ASSERT_EQ(CoGetClassObject(kTestClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&first)),
              S_OK);
    ASSERT_EQ(CoGetClassObject(kTestClass, CLSCTX_ALL, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&second)),
              S_OK);
    EXPECT_EQ(first, second);  // one module, loaded once
    // Each call handed out a reference of its own, so both are released although the pointers are
    // equal.
    first->Release();
    second->Release();

    // The server stays while it has a live object, and goes when it says it may.
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandleA(kServer), server);
    // From here on neither object nor live_objects may be used, because the code behind them can
    // be unloaded by the next call.
    object->Release();
    CoFreeUnusedLibraries();
    EXPECT_EQ(GetModuleHandleA(kServer), nullptr);
}

TEST_F(ClassLoading, FailuresOfTheLookup) {
    IUnknown* object = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    // The class key now exists but has no InprocServer32 below it, which must count as
    // unregistered too.
    SetDefault(u"CLSID\\" + std::u16string(kTestClassString), u"no server key");
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              REGDB_E_CLASSNOTREG);
    RegisterServer("/nonexistent/server.so");
    // Once a server is registered, the loader's own error is passed on, wrapped as an HRESULT.
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    RegisterServer(Canonical(kServer));
    // An in-process registration must not satisfy a request for a local server.
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);

    // Undoes the fixture's CoInitialize to reach the uninitialised state; the call at the end puts
    // it back for the destructor.
    CoUninitialize();
    EXPECT_EQ(CoCreateInstance(kTestClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              CO_E_NOTINITIALIZED);
    CoInitialize(nullptr);
}

TEST_F(ClassLoading, ProgIdsAndCurVer) {
    SetDefault(u"Kerf.Test.1\\CLSID", kTestClassString);
    SetDefault(u"Kerf.Test\\CurVer", u"Kerf.Test.1");
    // Points at itself, so following CurVer has to come to an end with an error.
    SetDefault(u"Kerf.Loop\\CurVer", u"Kerf.Loop");
    SetDefault(u"CLSID\\" + std::u16string(kTestClassString) + u"\\ProgID", u"Kerf.Test.1");
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"Kerf.Test.1", &clsid), S_OK);
    EXPECT_EQ(clsid, kTestClass);
    // Cleared so that the next lookup cannot pass on the result of the one before.
    clsid = GUID_NULL;
    EXPECT_EQ(CLSIDFromProgID(u"kerf.test", &clsid), S_OK);  // through CurVer
    EXPECT_EQ(clsid, kTestClass);
    EXPECT_EQ(CLSIDFromProgID(u"Kerf.Missing", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromProgID(u"Kerf.Loop", &clsid), CO_E_CLASSSTRING);
    // Text that is no GUID is tried as a ProgID, here again by way of CurVer.
    EXPECT_EQ(CLSIDFromString(u"Kerf.Test", &clsid), S_OK);
    EXPECT_EQ(clsid, kTestClass);
    EXPECT_EQ(CLSIDFromString(u"Kerf.Missing", &clsid), CO_E_CLASSSTRING);
    LPOLESTR progid = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(kTestClass, &progid), S_OK);
    EXPECT_EQ(std::u16string(progid), u"Kerf.Test.1");
    CoTaskMemFree(progid);
    EXPECT_EQ(ProgIDFromCLSID(GUID_NULL, &progid), REGDB_E_CLASSNOTREG);
}

}  // namespace
