// The registry tree, its text form and the store file.
#include "registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace kerf::platform::registry {

namespace {

// The position of each name is the root's index in Tree::roots and must match the order of the
// predefined handles. The names are also written to the store, so changing one would make existing
// lines for that root unreadable.
const char* const kRootNames[kRootCount] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",
                                            "HKEY_LOCAL_MACHINE", "HKEY_USERS"};

// ---- Escaping ----

bool StandsForItself(char16_t c) { return c > 0x20 && c < 0x7F && c != u'%' && c != u'\\'; }

// Writes any unit outside plain printable ASCII as % and four hex digits, so "a b" becomes
// a%0020b. Spaces, line ends and backslashes inside a name thus cannot be mistaken for the
// separators of the text form.
void AppendEscaped(std::string& out, const std::u16string& name) {
    static const char kHex[] = "0123456789ABCDEF";
    for (char16_t c : name) {
        if (StandsForItself(c)) {
            out += char(c);
            continue;
        }
        out += '%';
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::u16string> Unescape(std::string_view text) {
    std::u16string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '%') {
            // A raw character that AppendEscaped would have escaped marks the text as malformed.
            if (!StandsForItself(char16_t(static_cast<unsigned char>(c)))) return std::nullopt;
            out += char16_t(c);
            continue;
        }
        // Four digits must follow the percent sign. In %0041 the last index is 4 and the size 5,
        // which passes; %004 has size 4 and is refused.
        if (i + 4 >= text.size()) return std::nullopt;
        unsigned code = 0;
        for (size_t k = 1; k <= 4; ++k) {
            const int digit = HexDigit(text[i + k]);
            if (digit < 0) return std::nullopt;
            code = code * 16 + unsigned(digit);
        }
        if (code == 0) return std::nullopt;  // names never hold NUL
        out += char16_t(code);
        // Skips the four digits; the loop's own increment steps past the percent sign.
        i += 4;
    }
    return out;
}

// ---- Text form ----

void AppendHex(std::string& out, const std::vector<BYTE>& data) {
    static const char kHex[] = "0123456789abcdef";
    // A dash stands for no data, so that the field is never empty and the name stays in the fourth
    // place.
    if (data.empty()) out += '-';
    for (BYTE b : data) {
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
}

std::optional<std::vector<BYTE>> ParseHex(std::string_view text) {
    std::vector<BYTE> data;
    if (text == "-") return data;
    // Each byte takes two digits, so an odd length cannot be valid. The pair 1f gives 1 * 16 + 15
    // = 31.
    if (text.size() % 2) return std::nullopt;
    data.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        data.push_back(BYTE(high * 16 + low));
    }
    return data;
}

std::optional<DWORD> ParseType(std::string_view text) {
    // Ten digits are enough for any DWORD and cannot overflow the 64-bit sum. The range test below
    // then refuses values such as 4294967296.
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + uint64_t(c - '0');
    }
    if (value > 0xFFFFFFFFu) return std::nullopt;
    return DWORD(value);
}

// Writes a key's line, then its values, then its subkeys. The values must come before the subkeys,
// because Parse gives each V line to the latest K line. The path is one shared buffer that grows
// on the way down and is cut back after each subkey.
void SerializeKey(std::string& out, std::string& path, const Key& key, bool write_line) {
    if (write_line) {
        out += "K ";
        out += path;
        out += '\n';
    }
    for (const Value& value : key.values) {
        out += "V " + std::to_string(value.type) + ' ';
        AppendHex(out, value.data);
        // The default value has an empty name and is written with three fields instead of four.
        if (!value.name.empty()) {
            out += ' ';
            AppendEscaped(out, value.name);
        }
        out += '\n';
    }
    for (const auto& subkey : key.subkeys) {
        const size_t mark = path.size();
        path += '\\';
        AppendEscaped(path, subkey->name);
        // Subkeys always get their own line, so a key without values or subkeys is kept too.
        SerializeKey(out, path, *subkey, true);
        path.resize(mark);
    }
}

// Each space separates, so doubled or trailing spaces give empty fields. "V 1 -" splits into V, 1
// and -.
std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (start <= line.size()) {
        const size_t end = std::min(line.find(' ', start), line.size());
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

int RootIndex(const std::u16string& name) {
    for (int r = 0; r < kRootCount; ++r) {
        const std::u16string root(kRootNames[r], kRootNames[r] + std::strlen(kRootNames[r]));
        if (NamesEqual(name, root)) return r;
    }
    return -1;
}

// The key a "K" line names, created as needed; null when malformed.
Key* KeyOfLine(Tree& tree, std::string_view path) {
    std::vector<std::u16string> names;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('\\', start), path.size());
        auto name = Unescape(path.substr(start, end - start));
        // An escaped backslash decodes to a real one, which no key name may hold since it
        // separates names in a path.
        if (!name || name->empty() || name->find(u'\\') != std::u16string::npos) return nullptr;
        names.push_back(std::move(*name));
        start = end + 1;
    }
    // The limit counts the names below the root, hence one more for the root itself.
    if (names.size() > kMaxDepth + 1) return nullptr;
    const int root = RootIndex(names[0]);
    if (root < 0) return nullptr;
    Key* key = &tree.roots[root];
    for (size_t i = 1; i < names.size(); ++i) {
        if (names[i].size() > kMaxKeyNameLength) return nullptr;
        // A repeated path finds the keys that are already there, so its lines add to the same key.
        key = key->AddSubkey(names[i], nullptr);
    }
    return key;
}

void ParseValueLine(Key& key, const std::vector<std::string_view>& fields) {
    // Three fields describe the default value and four a named one. A line that fails any check is
    // skipped without stopping the load.
    if (fields.size() < 3 || fields.size() > 4) return;
    const auto type = ParseType(fields[1]);
    auto data = ParseHex(fields[2]);
    std::optional<std::u16string> name = std::u16string();
    if (fields.size() == 4) name = Unescape(fields[3]);
    if (!type || !data || !name || name->size() > kMaxValueNameLength) return;
    key.SetValue(*name, *type, std::move(*data));
}

// ---- Store file ----

std::string DirectoryOf(const std::string& path) {
    // The results for "/" and "." are the same strings again, which is what ends the recursion in
    // MakeDirectories. A path like /a/b gives /a, and /a gives /.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool MakeDirectories(const std::string& directory) {
    struct stat info;
    if (::stat(directory.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    const std::string parent = DirectoryOf(directory);
    if (parent != directory && !MakeDirectories(parent)) return false;
    // EEXIST counts as success because another process may create the directory between the stat
    // and this call.
    return ::mkdir(directory.c_str(), 0700) == 0 || errno == EEXIST;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text, so the loop goes on from what is done. A signal
        // just repeats the call.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

bool ReadAll(int fd, std::string& text) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(buffer, size_t(n));
    }
}

// The process id separates processes and the counter separates calls within one. The name stays in
// the store's directory, so the final rename does not cross file systems.
std::string TemporaryPath(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++counter);
}

}  // namespace

bool NamesEqual(const std::u16string& a, const std::u16string& b) {
    // The sizes are compared first because lstrcmpiW stops at the first NUL. Letter case is
    // ignored.
    return a.size() == b.size() && lstrcmpiW(a.c_str(), b.c_str()) == 0;
}

Key* Key::FindSubkey(const std::u16string& wanted) const {
    for (const auto& subkey : subkeys)
        if (NamesEqual(subkey->name, wanted)) return subkey.get();
    return nullptr;
}

Key* Key::AddSubkey(const std::u16string& wanted, bool* created) {
    if (created) *created = false;
    if (Key* existing = FindSubkey(wanted)) return existing;
    // Inserts before the first greater name, which keeps subkeys sorted and makes enumeration
    // follow that order. The key lives on the heap, so pointers to it stay valid when siblings are
    // inserted.
    auto place = std::find_if(subkeys.begin(), subkeys.end(), [&](const auto& subkey) {
        return lstrcmpiW(subkey->name.c_str(), wanted.c_str()) > 0;
    });
    auto key = std::make_unique<Key>();
    key->name = wanted;
    if (created) *created = true;
    return subkeys.insert(place, std::move(key))->get();
}

bool Key::RemoveSubkey(const std::u16string& wanted) {
    auto found = std::find_if(subkeys.begin(), subkeys.end(),
                              [&](const auto& subkey) { return NamesEqual(subkey->name, wanted); });
    if (found == subkeys.end()) return false;
    subkeys.erase(found);
    return true;
}

Value* Key::FindValue(const std::u16string& wanted) {
    for (Value& value : values)
        if (NamesEqual(value.name, wanted)) return &value;
    return nullptr;
}

void Key::SetValue(const std::u16string& wanted, DWORD type, std::vector<BYTE> data) {
    Value* value = FindValue(wanted);
    // An existing value keeps its place and the spelling of its name; only type and data are
    // replaced. New values go to the end.
    if (!value) {
        values.push_back(Value{wanted, type, {}});
        value = &values.back();
    }
    value->type = type;
    value->data = std::move(data);
}

bool Key::RemoveValue(const std::u16string& wanted) {
    auto found = std::find_if(values.begin(), values.end(),
                              [&](const Value& value) { return NamesEqual(value.name, wanted); });
    if (found == values.end()) return false;
    values.erase(found);
    return true;
}

std::string Serialize(const Tree& tree) {
    std::string out = "# kerfmarker registry 1\n";
    for (int r = 0; r < kRootCount; ++r) {
        std::string path = kRootNames[r];
        // A root's own line is needed only to carry values, since the paths of its subkeys name it
        // anyway.
        SerializeKey(out, path, tree.roots[r], !tree.roots[r].values.empty());
    }
    return out;
}

// Adds to the tree without clearing it first. Lines that are neither K nor V, such as the header,
// are passed over.
void Parse(const std::string& text, Tree& tree) {
    Key* current = nullptr;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = end + 1;
        if (line.size() < 2 || line[1] != ' ') continue;
        if (line[0] == 'K') {
            // A malformed path leaves current null, so the V lines after it are dropped instead of
            // landing in the previous key.
            current = KeyOfLine(tree, line.substr(2));
        } else if (line[0] == 'V' && current) {
            ParseValueLine(*current, SplitFields(line));
        }
    }
}

std::string StorePath() {
    // The first usable setting wins: an explicit file, then XDG_CONFIG_HOME if it is an absolute
    // path, then .config under HOME or, without HOME, under the current directory.
    if (const char* file = std::getenv("KERF_REGISTRY_FILE"); file && *file) return file;
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::string(config) + "/kerfmarker/registry";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/kerfmarker/registry";
}

LONG LoadTree(Tree& tree) {
    const int fd = ::open(StorePath().c_str(), O_RDONLY | O_CLOEXEC);
    // A store that does not exist yet is an empty registry, not an error.
    if (fd < 0) return errno == ENOENT ? ERROR_SUCCESS : ERROR_CANTREAD;
    std::string text;
    // No lock is taken for reading: SaveTree replaces the file by rename, so an open descriptor
    // sees one complete version.
    const bool read = ReadAll(fd, text);
    ::close(fd);
    if (!read) return ERROR_CANTREAD;
    Parse(text, tree);
    return ERROR_SUCCESS;
}

// Creates the store's directory if needed and waits for an exclusive lock. Failure is left in
// status_, which must be checked before relying on the lock.
StoreLock::StoreLock() {
    const std::string path = StorePath();
    if (!MakeDirectories(DirectoryOf(path))) {
        status_ = ERROR_CANTWRITE;
        return;
    }
    // The lock sits on a separate file because SaveTree replaces the store itself; a lock on the
    // store would stay with the old file.
    fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        status_ = ERROR_CANTWRITE;
        return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            status_ = ERROR_CANTWRITE;
            return;
        }
    }
}

StoreLock::~StoreLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

// Writes a complete new file and renames it over the store, so a failure before the rename leaves
// the old store as it was. The directory must exist already; StoreLock creates it.
LONG SaveTree(const Tree& tree) {
    const std::string path = StorePath();
    const std::string temporary = TemporaryPath(path);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return ERROR_CANTWRITE;
    // The data must reach the disk before the rename, or a crash could leave the store's name on
    // an incomplete file.
    const bool written = WriteAll(fd, Serialize(tree)) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return ERROR_CANTWRITE;
    }
    // Make the rename itself durable.
    const int directory = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The rename has already taken effect, so trouble with this step does not turn the result into
    // an error.
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
    return ERROR_SUCCESS;
}

}  // namespace kerf::platform::registry
