// Helpers shared by the fuzz targets: a private scratch folder per process
// (libFuzzer's -jobs/-workers run several at once) and whole-file writes.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kerf_platform.h"

namespace kerf::fuzz {

// Scratch folders are $TMPDIR/kerf-fuzz-<pid>. A fuzzing process that
// crashed or was killed leaves its folder behind; the next one removes the
// folders of processes that no longer exist.
inline void RemoveFoldersOfEndedProcesses(const std::filesystem::path& base) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("kerf-fuzz-", 0) != 0) continue;
        const long pid = std::strtol(name.c_str() + 10, nullptr, 10);
        if (pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            std::filesystem::remove_all(entry.path(), error);
    }
}

// A folder of this process's own, made on first use and removed when the
// process exits normally.
inline const std::string& ScratchDir() {
    static const std::string dir = [] {
        const char* base = std::getenv("TMPDIR");
        const std::filesystem::path root = base && *base ? base : "/tmp";
        RemoveFoldersOfEndedProcesses(root);
        const std::filesystem::path path = root / ("kerf-fuzz-" + std::to_string(getpid()));
        std::error_code error;
        std::filesystem::remove_all(path, error);
        if (!std::filesystem::create_directory(path, error)) std::abort();
        return path.string();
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
