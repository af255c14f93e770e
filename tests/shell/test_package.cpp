// What a user and a host author get: kerf-regsvr registering and
// unregistering a module for CoCreateInstance, and the C example host
// built against an installed package through pkg-config, cutting a file.
#include <filesystem>

#include "media_check.h"
#include "registry_sandbox.h"
#include "test_shell_module.h"

namespace kerf::test {
namespace {

std::string InprocServer() {
    LPOLESTR clsid = nullptr;
    if (FAILED(StringFromCLSID(CLSID_CKerfmark, &clsid))) return "";
    const std::string key = "CLSID\\" + Narrow(clsid) + "\\InprocServer32";
    CoTaskMemFree(clsid);
    char path[1024] = {};
    DWORD size = sizeof path - 1;
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return "";
    RegQueryValueExA(handle, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(path), &size);
    RegCloseKey(handle);
    return path;
}

HRESULT ProgIdClass(CLSID* clsid) { return CLSIDFromProgID(u"Kerfmarker.Kerfmark", clsid); }

int Regsvr(const std::string& arguments, const std::string& folder = ".") {
    int status = -1;
    RunCommand("cd " + ShellQuote(folder) + " && " + ShellQuote(KERF_REGSVR_PATH) + " " +
                   arguments + " 2>&1",
               &status);
    return status;
}

TEST(Regsvr, RegistersForCoCreateInstanceAndUnregisters) {
    RegistrySandbox registry("regsvr");
    const std::string module = ModuleCopy(registry.directory() + "/module");
    ASSERT_FALSE(module.empty());

    // A name relative to the current folder is registered by its full path.
    ASSERT_EQ(Regsvr("libkerfmarker.so", registry.directory() + "/module"), 0);
    CLSID clsid = {};
    ASSERT_EQ(ProgIdClass(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_CKerfmark));
    EXPECT_EQ(InprocServer(), module);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    IKerfmark* cutter = nullptr;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IKerfmark,
                               reinterpret_cast<void**>(&cutter)),
              S_OK);
    EXPECT_EQ(cutter->Release(), 0u);
    CoFreeUnusedLibraries();
    CoUninitialize();

    ASSERT_EQ(Regsvr("/u /s " + ShellQuote(module)), 0);
    EXPECT_EQ(ProgIdClass(&clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(InprocServer(), "");
}

TEST(Regsvr, FailuresHaveTheirExitStatus) {
    RegistrySandbox registry("regsvr-failures");
    std::string long_folder = registry.directory();
    while (long_folder.size() < MAX_PATH) long_folder += "/" + std::string(60, 'd');
    const std::string too_long = ModuleCopy(long_folder);  // DllRegisterServer refuses it
    ASSERT_FALSE(too_long.empty());
    const struct {
        std::string arguments;
        int status;
    } cases[] = {
        {"", 1},
        {"/x " + ShellQuote(KERF_MODULE_PATH), 1},
        {ShellQuote(KERF_MODULE_PATH) + " " + ShellQuote(KERF_MODULE_PATH), 1},
        {ShellQuote(registry.directory() + "/missing.so"), 3},
        {ShellQuote(KERF_RUNTIME_PATH), 4},  // a library, but no server
        {ShellQuote(too_long), 5},
    };
    for (const auto& c : cases) EXPECT_EQ(Regsvr(c.arguments), c.status) << c.arguments;
    EXPECT_EQ(InprocServer(), "");
}

// The example host, built as its page says against a package installed
// into a temporary prefix, registered with kerf-regsvr, cuts [1 s, 2 s)
// out of a 4-second program stream.
TEST(Package, ExampleHostCutsThroughTheInstalledPackage) {
    RegistrySandbox registry("package");
    const std::string prefix = registry.directory() + "/prefix";
    const std::string input =
        Fixture("package_host.mpg", "-threads 1 " + VideoSource(4) + " -threads 1 " +
                                        AudioSource(4) +
                                        " -threads 1 -c:v mpeg2video -g 12 -bf 2 -c:a mp2 -f vob");
    ASSERT_FALSE(input.empty());
    int status = -1;
    const std::string install = RunCommand(
        "cmake --install " + ShellQuote(KERF_BUILD_DIR) + " --prefix " + ShellQuote(prefix) +
            " 2>&1",
        &status);
    ASSERT_EQ(status, 0) << install;

    const std::string lib = prefix + "/" + KERF_INSTALL_LIBDIR;
    const std::string host = registry.directory() + "/cut_interval";
    const std::string compile = RunCommand(
        "cc -std=c11 -Wall -Wextra -pedantic -Werror " KERF_HOST_FLAGS " " +
            ShellQuote(KERF_EXAMPLES_DIR "/cut_interval.c") + " -o " + ShellQuote(host) +
            " $(PKG_CONFIG_PATH=" + ShellQuote(lib + "/pkgconfig") +
            " pkg-config --cflags --libs kerfmarker) 2>&1",
        &status);
    ASSERT_EQ(status, 0) << compile;
    ASSERT_EQ(Regsvr(ShellQuote(lib + "/libkerfmarker.so")), 0);

    const std::string output = registry.directory() + "/cut.mpg";
    const std::string printed =
        RunCommand("LD_LIBRARY_PATH=" + ShellQuote(lib) + " " + ShellQuote(host) + " " +
                       ShellQuote(input) + " " + ShellQuote(output) + " 1 2 2>&1",
                   &status);
    ASSERT_EQ(status, 0) << printed;
    // Which percentages the host sees depends on timing (a slow build polls
    // late); the end of the run it always sees.
    EXPECT_NE(printed.find("done"), std::string::npos) << printed;

    EXPECT_EQ(DecodeErrors(output), "");
    EXPECT_EQ(DecodePictures(output, 320, 240).size(), 75u);  // 4 s less 1 s at 25 fps
    EXPECT_NEAR(std::stod(ProbeFormat(output, "duration")), 3.0, 0.1);
}

}  // namespace
}  // namespace kerf::test
