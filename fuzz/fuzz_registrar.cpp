// Fuzz target: the registrar-script interpreter on arbitrary text. Each
// input is registered and then unregistered against a registry file of the
// target's own (on a memory file system where there is one, as every
// change is written through to the file), which starts empty every time.
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "registrar_script.h"

namespace {

const kerf::Replacements kMarkers = {
    {"MODULE", "/opt/kerf/libkerfmarker.so"},
    {"CLSID", "{11111111-2222-3333-4444-555555555555}"},
    {"APPID", "{66666666-7777-8888-9999-AAAAAAAAAAAA}"},
    {"FriendlyName", "Fuzzed 'object' 100%"},
    {"EMPTY", ""},
};

std::string RegistryFile() {
    const std::string memory = "/dev/shm";
    if (access(memory.c_str(), W_OK) == 0)
        return memory + "/kerf-fuzz-registry-" + std::to_string(getpid());
    return kerf::fuzz::ScratchPath("registry");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static const std::string file = RegistryFile();
    setenv("KERF_REGISTRY_FILE", file.c_str(), 1);
    std::atexit([] {
        std::remove(file.c_str());
        std::remove((file + ".lock").c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    kerf::RunRegistrarScript(text, size, true, kMarkers);
    kerf::RunRegistrarScript(text, size, false, kMarkers);
    std::remove(std::getenv("KERF_REGISTRY_FILE"));
    return 0;
}
