// LoadTypeLib / LoadTypeLibEx: a library from a .tlb file, or from the
// "TYPELIB" resource of a module (resource 1, or N when the path ends in
// "\N" and the path without it names a file).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "typelib_model.h"

namespace {

using kerf::typelib::TypeLibModel;

std::string NarrowPath(LPCOLESTR path) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, path, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string out(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path, -1, out.data(), size, nullptr, nullptr);
    out.resize(size_t(size - 1));
    return out;
}

enum class FileKind { Missing, Library, Other };

// Reads the whole file when it is a compiled library; anything else that
// can be read (a module, say) is only classified.
FileKind ReadIfLibrary(const std::string& path, std::vector<unsigned char>* bytes) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return FileKind::Missing;
    unsigned char magic[4];
    const size_t got = std::fread(magic, 1, sizeof magic, file.get());
    if (std::ferror(file.get())) return FileKind::Missing;  // a folder, say
    if (got < 4 || (std::memcmp(magic, "MSFT", 4) != 0 && std::memcmp(magic, "SLTG", 4) != 0))
        return FileKind::Other;
    bytes->assign(magic, magic + 4);
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
        bytes->insert(bytes->end(), chunk, chunk + n);
    return std::ferror(file.get()) ? FileKind::Missing : FileKind::Library;
}

// The bytes of a module's "TYPELIB" resource.
HRESULT ReadModuleResource(const std::u16string& path, WORD id, std::vector<unsigned char>* bytes) {
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return TYPE_E_CANTLOADLIBRARY;
    HRESULT hr = TYPE_E_CANTLOADLIBRARY;
    if (HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), u"TYPELIB")) {
        const DWORD size = SizeofResource(module, found);
        HGLOBAL loaded = LoadResource(module, found);
        const auto* data = static_cast<const unsigned char*>(loaded ? LockResource(loaded) : nullptr);
        if (data) {
            bytes->assign(data, data + size);
            hr = S_OK;
        }
    }
    FreeLibrary(module);
    return hr;
}

// "module\N": the path of a file and a resource number, when the whole
// path is not itself a file.
bool SplitResourceIndex(const std::u16string& path, std::u16string* file, WORD* id) {
    const size_t slash = path.find_last_of(u"\\/");
    if (slash == std::u16string::npos || slash + 1 >= path.size() || path.size() - slash > 6)
        return false;
    unsigned value = 0;
    for (size_t i = slash + 1; i < path.size(); ++i) {
        if (path[i] < u'0' || path[i] > u'9') return false;
        value = value * 10 + unsigned(path[i] - u'0');
    }
    if (value == 0 || value > 0xFFFF) return false;
    *file = path.substr(0, slash);
    *id = WORD(value);
    return true;
}

HRESULT ReadLibraryBytes(const std::u16string& path, std::vector<unsigned char>* bytes) {
    switch (ReadIfLibrary(NarrowPath(path.c_str()), bytes)) {
        case FileKind::Library: return S_OK;
        case FileKind::Other: return ReadModuleResource(path, 1, bytes);
        case FileKind::Missing: break;
    }
    std::u16string file;
    WORD id = 0;
    if (SplitResourceIndex(path, &file, &id) &&
        ReadIfLibrary(NarrowPath(file.c_str()), bytes) == FileKind::Other)
        return ReadModuleResource(file, id, bytes);
    return TYPE_E_CANTLOADLIBRARY;
}

bool HasDirectory(LPCOLESTR path) {
    for (const OLECHAR* p = path; *p; ++p) {
        if (*p == u'/' || *p == u'\\' || *p == u':') return true;
    }
    return false;
}

// The full path under which a bare file name that was found gets registered.
std::u16string AbsolutePath(LPCOLESTR path) {
    std::unique_ptr<char, void (*)(void*)> full(realpath(NarrowPath(path).c_str(), nullptr),
                                                std::free);
    if (!full) return path;
    const int size = MultiByteToWideChar(CP_UTF8, 0, full.get(), -1, nullptr, 0);
    if (size <= 0) return path;
    std::u16string out(size_t(size), u'\0');
    MultiByteToWideChar(CP_UTF8, 0, full.get(), -1, out.data(), size);
    out.resize(size_t(size - 1));
    return out;
}

}  // namespace

extern "C" HRESULT kerf_LoadTypeLibFromMemory(const void* data, size_t size, ITypeLib** pptlib) {
    if (!pptlib) return E_INVALIDARG;
    *pptlib = nullptr;
    if (!data && size > 0) return E_INVALIDARG;
    std::shared_ptr<const TypeLibModel> model;
    const HRESULT hr =
        kerf::typelib::ReadTypeLibrary(static_cast<const unsigned char*>(data), size, &model);
    if (FAILED(hr)) return hr;
    return kerf::typelib::CreateTypeLibObject(std::move(model), pptlib);
}

extern "C" HRESULT WINAPI LoadTypeLibEx(LPCOLESTR szFile, REGKIND regkind, ITypeLib** pptlib) {
    if (!pptlib) return E_INVALIDARG;
    *pptlib = nullptr;
    if (!szFile || !*szFile) return E_INVALIDARG;
    std::vector<unsigned char> bytes;
    HRESULT hr;
    try {
        hr = ReadLibraryBytes(szFile, &bytes);
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) return hr;
    ITypeLib* lib = nullptr;
    hr = kerf_LoadTypeLibFromMemory(bytes.data(), bytes.size(), &lib);
    if (FAILED(hr)) return hr;

    // As on the platform, the default registers only a library named
    // without a directory.
    const bool register_it =
        regkind == REGKIND_REGISTER || (regkind == REGKIND_DEFAULT && !HasDirectory(szFile));
    if (register_it) {
        hr = RegisterTypeLib(lib, AbsolutePath(szFile).c_str(), nullptr);
        if (FAILED(hr)) {
            lib->Release();
            return hr;
        }
    }
    *pptlib = lib;
    return S_OK;
}

extern "C" HRESULT WINAPI LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) {
    return LoadTypeLibEx(szFile, REGKIND_DEFAULT, pptlib);
}
