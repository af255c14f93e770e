// One runtime per process: a host that loads the module with plain dlopen
// finds the runtime's C entry points through the module's dependency, and
// they are the very functions this process calls; the runtime exports C
// names alone; type information a host keeps outlives the module that
// handed it out.
#include <dlfcn.h>

#include "registry_sandbox.h"
#include "test_shell_module.h"

namespace kerf::test {
namespace {

TEST(SharedRuntime, TheModuleReachesTheProcessRuntimeThroughItsDependency) {
    void* module = dlopen(KERF_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    const std::pair<const char*, void*> entry_points[] = {
        {"SysAllocString", reinterpret_cast<void*>(&SysAllocString)},
        {"SafeArrayCreateVector", reinterpret_cast<void*>(&SafeArrayCreateVector)},
        {"VariantChangeType", reinterpret_cast<void*>(&VariantChangeType)},
        {"CoCreateInstance", reinterpret_cast<void*>(&CoCreateInstance)},
        {"CoInitialize", reinterpret_cast<void*>(&CoInitialize)},
        {"RegOpenKeyExW", reinterpret_cast<void*>(&RegOpenKeyExW)},
        {"GetLastError", reinterpret_cast<void*>(&GetLastError)},
    };
    for (const auto& [name, ours] : entry_points) EXPECT_EQ(dlsym(module, name), ours) << name;
    dlclose(module);
}

TEST(SharedRuntime, ExportsCNamesAlone) {
    int status = -1;
    const std::string symbols = RunCommand(
        "nm -D --defined-only " + ShellQuote(KERF_RUNTIME_PATH) + " | awk '{print $3}'", &status);
    ASSERT_EQ(status, 0);
    EXPECT_NE(symbols.find("SysAllocString@@KERFRT_1\n"), std::string::npos);
    EXPECT_EQ(symbols.find("_Z"), std::string::npos) << symbols;  // no C++ name
}

bool IsLoaded(const std::string& path) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

std::string TypeName(ITypeInfo* info) {
    BSTR name = nullptr;
    if (FAILED(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr))) return "";
    const std::string narrow = Narrow(name);
    SysFreeString(name);
    return narrow;
}

// A host keeps the interface's and the class's type information, lets the
// object go and frees unused libraries: the module is unloaded, and the
// type information still answers, for its code is the runtime's.
TEST(SharedRuntime, TypeInformationOutlivesTheUnloadedModule) {
    RegistrySandbox registry("typeinfo-unload");
    const std::string path = ModuleCopy(registry.directory() + "/module");
    ASSERT_FALSE(path.empty());
    {
        const ShellModule registrar = ShellModule::Load(path);
        ASSERT_TRUE(registrar.complete());
        ASSERT_EQ(registrar.register_server(), S_OK);
        FreeLibrary(registrar.handle);
    }
    ASSERT_FALSE(IsLoaded(path));

    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    IKerfmark* cutter = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_CKerfmark, nullptr, CLSCTX_INPROC_SERVER, IID_IKerfmark,
                               reinterpret_cast<void**>(&cutter)),
              S_OK);
    ASSERT_TRUE(IsLoaded(path));
    ITypeInfo* interface_info = nullptr;
    ASSERT_EQ(cutter->GetTypeInfo(0, 0, &interface_info), S_OK);
    IProvideClassInfo* provider = nullptr;
    ASSERT_EQ(cutter->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(&provider)),
              S_OK);
    ITypeInfo* class_info = nullptr;
    ASSERT_EQ(provider->GetClassInfo(&class_info), S_OK);
    provider->Release();
    EXPECT_EQ(cutter->Release(), 0u);

    CoFreeUnusedLibraries();
    ASSERT_FALSE(IsLoaded(path));

    EXPECT_EQ(TypeName(interface_info), "IKerfmark");
    EXPECT_EQ(TypeName(class_info), "CKerfmark");
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(class_info->GetTypeAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, CLSID_CKerfmark));
    class_info->ReleaseTypeAttr(attr);
    EXPECT_EQ(interface_info->Release(), 0u);
    EXPECT_EQ(class_info->Release(), 0u);
    CoUninitialize();
}

}  // namespace
}  // namespace kerf::test
