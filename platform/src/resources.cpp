// Resource lookup: the .res image embedded in a module file's ".kerf_rsrc"
// section (or a file that is a .res image itself), read once per module
// record and kept until the record goes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "layer_strings.h"
#include "module_records.h"

namespace res = kerf::platform::resources;
using kerf::platform::modules::ModuleRecord;
using kerf::platform::modules::TableMutex;

namespace {

constexpr uint64_t kMaxImage = 256u << 20;

// pread may deliver less than asked, so the loop continues from where it stopped. Reaching the end
// of the file early is a failure, and a zero length succeeds without reading.
bool ReadExactly(int fd, uint64_t offset, size_t length, void* out) {
    auto* bytes = static_cast<BYTE*>(out);
    while (length) {
        const ssize_t n = ::pread(fd, bytes, length, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        offset += uint64_t(n);
        length -= size_t(n);
    }
    return true;
}

// An empty result stands for every failure: a file that cannot be opened or is not regular, no
// matching section, an image over the limit, or a short read.
std::vector<BYTE> ReadImage(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat info;
    std::vector<BYTE> image;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        const uint64_t file_size = uint64_t(info.st_size);
        // The callback borrows fd, so it must not be used after the close below.
        const res::ReadAt read = [fd](uint64_t offset, size_t length, void* out) {
            return ReadExactly(fd, offset, length, out);
        };
        BYTE start[32];
        std::optional<res::Span> span;
        // A file that starts with the empty record is taken whole as the image. Anything else,
        // including a file under 32 bytes, goes to the ELF search.
        if (file_size >= sizeof start && read(0, sizeof start, start) && res::LooksLikeRes(start, sizeof start))
            span = res::Span{0, file_size};
        else
            span = res::FindElfSection(read, file_size, res::kSectionName);
        // The size is checked before the resize, so an oversized section costs no memory.
        if (span && span->size <= kMaxImage) {
            image.resize(size_t(span->size));
            if (!read(span->offset, image.size(), image.data())) image.clear();
        }
    }
    ::close(fd);
    return image;
}

void EnsureResources(ModuleRecord& record) {
    if (record.resources_read) return;
    // Set before the read, so a file that yields nothing is not opened again at every lookup. Find
    // calls this while holding the table mutex.
    record.resources_read = true;
    record.resource_image = ReadImage(record.path);
    // Entries hold offsets into resource_image, and each HRSRC points into this vector. Changing
    // either one later would break handles already given out.
    record.resources = res::ParseRes(record.resource_image.data(), record.resource_image.size());
}

// What the caller asked for: a number (MAKEINTRESOURCE or "#123") or a name.
res::ResourceId WantedId(LPCWSTR id) {
    res::ResourceId wanted;
    // A numeric id is carried in the pointer value itself, so this test must come before anything
    // reads through the pointer.
    if (IS_INTRESOURCE(id)) {
        wanted.number = WORD(reinterpret_cast<ULONG_PTR>(id));
        return wanted;
    }
    if (id[0] == u'#' && id[1]) {
        unsigned number = 0;
        bool digits = true;
        for (LPCWSTR c = id + 1; *c && digits; ++c) {
            // The range is tested before the multiplication, so number stays at or below 655359
            // and cannot overflow. "#123" gives 123, while "#12a" and "#65536" fall through and
            // are treated as names.
            digits = *c >= u'0' && *c <= u'9' && number <= 0xFFFF;
            number = number * 10 + unsigned(*c - u'0');
        }
        if (digits && number <= 0xFFFF) {
            wanted.number = WORD(number);
            return wanted;
        }
    }
    wanted.is_number = false;
    wanted.text = id;
    return wanted;
}

// A number never equals a string, even one that spells the same digits. Strings are compared
// without regard to case.
bool IdMatches(const res::ResourceId& have, const res::ResourceId& wanted) {
    if (have.is_number != wanted.is_number) return false;
    if (have.is_number) return have.number == wanted.number;
    return lstrcmpiW(have.text.c_str(), wanted.text.c_str()) == 0;
}

constexpr WORD kEnglishUs = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
constexpr WORD PrimaryLanguage(WORD language) { return language & 0x3FF; }

// Languages in the order of preference; -1 stands for "the first one
// there is".
std::vector<int> LanguageOrder(WORD language) {
    // A neutral request tries 0, 0x0409 and 0x0009, then takes whatever is there, so it succeeds
    // once type and name match.
    if (language == MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL))
        return {0, kEnglishUs, MAKELANGID(LANG_ENGLISH, SUBLANG_NEUTRAL), -1};
    // A specific language has no catch-all: 0x0407 tries 0x0407, 0x0007 and 0, and then the lookup
    // fails.
    return {language, MAKELANGID(PrimaryLanguage(language), SUBLANG_NEUTRAL), 0};
}

HRSRC Find(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language) {
    if (!type || !name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Held through the whole lookup, because the first one for a module also fills its record.
    std::lock_guard lock(TableMutex());
    ModuleRecord* record = kerf::platform::modules::RecordOf(module);
    if (!record) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    EnsureResources(*record);
    const res::ResourceId wanted_type = WantedId(type), wanted_name = WantedId(name);
    std::vector<const res::Resource*> matches;
    // Remembers a matching type even when no name matches, so that the error can tell the two
    // cases apart.
    bool type_seen = false;
    for (const res::Resource& resource : record->resources) {
        if (!IdMatches(resource.type, wanted_type)) continue;
        type_seen = true;
        if (IdMatches(resource.name, wanted_name)) matches.push_back(&resource);
    }
    if (matches.empty()) {
        SetLastError(record->resources.empty() ? ERROR_RESOURCE_DATA_NOT_FOUND
                     : type_seen              ? ERROR_RESOURCE_NAME_NOT_FOUND
                                              : ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    // Languages form the outer loop, so preference outranks file order. File order only decides
    // between entries of the same language.
    for (int candidate : LanguageOrder(language)) {
        for (const res::Resource* resource : matches)
            if (candidate < 0 || resource->language == candidate)
                return HRSRC(const_cast<res::Resource*>(resource));
    }
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return nullptr;
}

// The entry behind an HRSRC of this module, or null.
const res::Resource* EntryOf(ModuleRecord* record, HRSRC info) {
    if (!record || !info || !record->resources_read) return nullptr;
    const auto* entry = static_cast<const res::Resource*>(info);
    const res::Resource* first = record->resources.data();
    // An HRSRC is a pointer into the record's own vector, so a handle found in another module
    // falls outside this range and is refused.
    if (entry < first || entry >= first + record->resources.size()) return nullptr;
    return entry;
}

// A string or MAKEINTRESOURCE argument of an A function, as W.
class WideId {
public:
    explicit WideId(LPCSTR id) : id_(id) {
        // Only real strings are converted; a numeric id passes through get() unchanged. A failed
        // conversion leaves the text empty.
        if (!IS_INTRESOURCE(id)) text_ = kerf::platform::WideFromAnsi(id).value_or(u"");
    }
    LPCWSTR get() const { return IS_INTRESOURCE(id_) ? reinterpret_cast<LPCWSTR>(id_) : text_.c_str(); }

private:
    LPCSTR id_;
    std::u16string text_;
};

}  // namespace

extern "C" {

HRSRC WINAPI FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage) {
    return Find(hModule, lpType, lpName, wLanguage);
}

// Takes the name before the type, the reverse of FindResourceExW, so the two are swapped on the
// way to Find.
HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
    return Find(hModule, lpType, lpName, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
}

HRSRC WINAPI FindResourceExA(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage) {
    // Passes nulls on so that Find reports the invalid parameter in one place.
    if (!lpType || !lpName) return Find(hModule, nullptr, nullptr, wLanguage);
    // Named objects keep the converted text alive until Find returns, since get() may point into
    // them.
    const WideId type(lpType), name(lpName);
    return Find(hModule, type.get(), name.get(), wLanguage);
}

HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType) {
    return FindResourceExA(hModule, lpType, lpName, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
}

HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo) {
    std::lock_guard lock(TableMutex());
    ModuleRecord* record = kerf::platform::modules::RecordOf(hModule);
    const res::Resource* entry = EntryOf(record, hResInfo);
    if (!entry) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Points straight into the record's image without copying, so the address is good only while
    // the record keeps that image.
    return record->resource_image.data() + entry->offset;
}

// LoadResource already returned the data's address, so there is nothing left to lock.
LPVOID WINAPI LockResource(HGLOBAL hResData) { return hResData; }

DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo) {
    std::lock_guard lock(TableMutex());
    const res::Resource* entry = EntryOf(kerf::platform::modules::RecordOf(hModule), hResInfo);
    if (!entry) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Zero is also the size of an empty resource; only the failure path above sets the last error.
    return entry->size;
}

// LoadResource allocates nothing, so there is nothing to release. FALSE means success for this
// call.
BOOL WINAPI FreeResource(HGLOBAL) { return FALSE; }

}  // extern "C"
