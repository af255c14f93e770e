// Helpers shared by the fuzz targets: a private scratch folder per process
// (libFuzzer's -jobs/-workers run several at once) and whole-file writes.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kerf_platform.h"

namespace kerf::fuzz {

// A folder of this process's own, made on first use and removed when the
// process exits normally (a crashing run leaves it for inspection).
inline const std::string& ScratchDir() {
    static const std::string dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kerf-fuzz-XXXXXX";
        if (!mkdtemp(tmpl.data())) std::abort();
        return tmpl;
    }();
    static const bool cleanup_registered = [] {
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        });
        return true;
    }();
    (void)cleanup_registered;
    return dir;
}

inline std::string ScratchPath(const char* name) { return ScratchDir() + "/" + name; }

inline bool WriteWholeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool ok = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

// A BSTR from a narrow file name; the caller frees it.
inline BSTR WideName(const std::string& narrow) {
    std::u16string wide(narrow.begin(), narrow.end());
    return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(wide.data()), UINT(wide.size()));
}

}  // namespace kerf::fuzz
