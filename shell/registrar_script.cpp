// The registrar script interpreter: a parser that turns the whole text into
// a tree of keys and values first, and a walk over that tree that registers
// or unregisters it.
#include "registrar_script.h"

#include <optional>

#include "com_guard.h"

namespace kerf {
namespace {

// Turns script text into registry changes in two separate stages. Tokenizer cuts the text into
// tokens and expands the markers, and Parser builds a tree of Entry objects for each root block
// from them. RunRegistrarScript starts the walk only when the whole text has parsed, with the
// block's predefined root as the first parent. RegisterEntries and UnregisterEntries then go down
// the tree in script order, each level working through the open handle of the level above. The
// first registry error ends the walk and travels back up as a status code.
constexpr HRESULT kScriptError = DISP_E_EXCEPTION;
// Bounds the parser's recursion, and with it that of the walks over the finished tree. A root's
// body is depth 1, so a body at depth 64 is accepted and one at 65 fails the parse.
constexpr int kMaxDepth = 64;

// kForceRemove and kDelete matter only when registering, kNoRemove only when unregistering; in the
// other direction each acts like kNormal.
enum class KeyFlag { kNormal, kNoRemove, kForceRemove, kDelete };

// The bytes are in the exact form RegSetValueExA takes, including the terminator of a string.
struct Data {
    DWORD type = REG_NONE;
    std::vector<BYTE> bytes;
};

// A key, or a named value inside a key's body; `children` keep the order of
// the script, values and subkeys mixed.
struct Entry {
    bool is_value = false;
    KeyFlag flag = KeyFlag::kNormal;
    std::string name;
    std::optional<Data> data;  // a key's default value, or a value's data
    std::vector<Entry> children;
};

struct RootBlock {
    // A predefined root handle, which is never closed here.
    HKEY root;
    std::vector<Entry> keys;
};

struct Token {
    // Words and quoted strings stay apart because keywords count only as bare words: a key called
    // Delete or val can be written in quotes.
    enum Kind { kEnd, kWord, kQuoted, kOpen, kClose, kEquals } kind = kEnd;
    std::string text;  // markers already replaced
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// The quote is included, so a bare word also ends where a quoted string begins.
bool IsPunctuation(char c) { return c == '{' || c == '}' || c == '=' || c == '\''; }

// Folds only the letters A to Z, so the result does not depend on the locale.
bool EqualsIgnoringCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    // Both strings must end together; otherwise "HKC" would match "HKCR".
    return i == a.size() && !b[i];
}

// Borrows the text and the replacements, which must both outlive it. Once the end is reached, each
// further call to Next returns kEnd again.
class Tokenizer {
public:
    Tokenizer(const char* text, size_t length, const Replacements& replacements)
        : text_(text), end_(text + length), replacements_(replacements) {}

    // False on malformed text: an unterminated string or marker, an
    // unknown marker, or a NUL character.
    bool Next(Token& token) {
        while (pos_ < end_ && IsSpace(*pos_)) ++pos_;
        token.text.clear();
        if (pos_ == end_) {
            token.kind = Token::kEnd;
            return true;
        }
        const char c = *pos_;
        if (c == '{' || c == '}' || c == '=') {
            token.kind = c == '{' ? Token::kOpen : c == '}' ? Token::kClose : Token::kEquals;
            ++pos_;
            return true;
        }
        // A NUL is neither space nor punctuation, so it ends up in a word and is refused by
        // Expand.
        return c == '\'' ? ReadQuoted(token) : ReadWord(token);
    }

private:
    bool ReadQuoted(Token& token) {
        token.kind = Token::kQuoted;
        std::string raw;
        for (++pos_;; ++pos_) {
            if (pos_ == end_) return false;
            if (*pos_ == '\'') {
                // A doubled quote adds one quote and the string goes on, so 'it''s' gives it's. A
                // quote followed by anything else closes the string.
                if (pos_ + 1 < end_ && pos_[1] == '\'') {
                    raw += '\'';
                    ++pos_;
                    continue;
                }
                ++pos_;
                break;
            }
            raw += *pos_;
        }
        return Expand(raw, token.text);
    }

    bool ReadWord(Token& token) {
        token.kind = Token::kWord;
        const char* start = pos_;
        while (pos_ < end_ && !IsSpace(*pos_) && !IsPunctuation(*pos_)) ++pos_;
        // Markers are expanded after the end of the token is known, so a value with spaces, braces
        // or quotes stays within one token.
        return Expand(std::string(start, pos_), token.text);
    }

    // Replaces every %NAME% by its value and %% by %.
    bool Expand(const std::string& raw, std::string& out) const {
        // A single pass that does not scan inserted values again, so a percent sign in a module
        // path is kept as it is. For "%CLSID%", i is 0 and close is 6, so the name is the 5
        // characters from index 1. For "50%%", close is i + 1 and one percent sign is added.
        for (size_t i = 0; i < raw.size(); ++i) {
            // Registry names are passed on as C strings, so a NUL in the script would silently cut
            // them short.
            if (raw[i] == '\0') return false;
            if (raw[i] != '%') {
                out += raw[i];
                continue;
            }
            const size_t close = raw.find('%', i + 1);
            if (close == std::string::npos) return false;
            if (close == i + 1) {
                out += '%';
            } else {
                const std::string* value = Lookup(raw.substr(i + 1, close - i - 1));
                if (!value) return false;
                out += *value;
            }
            i = close;
        }
        return true;
    }

    // The first matching marker wins. The pointer leads into the caller's list, and null makes the
    // whole parse fail.
    const std::string* Lookup(const std::string& name) const {
        for (const auto& [marker, value] : replacements_)
            if (EqualsIgnoringCase(name, marker.c_str())) return &value;
        return nullptr;
    }

    const char* text_;
    // Initialised from `text_`, so it must stay declared after it.
    const char* pos_ = text_;
    const char* end_;
    const Replacements& replacements_;
};

std::optional<HKEY> RootKey(const std::string& name) {
    struct Root {
        const char* short_name;
        const char* long_name;
        HKEY key;
    };
    const Root roots[] = {
        {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
        {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"HKU", "HKEY_USERS", HKEY_USERS},
    };
    for (const Root& root : roots)
        if (EqualsIgnoringCase(name, root.short_name) || EqualsIgnoringCase(name, root.long_name))
            return root.key;
    // Any other root name fails the parse.
    return std::nullopt;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ParseDword(const std::string& text, DWORD& value) {
    // A bare "0x" is too short to count as hexadecimal; it is read as decimal and refused at the
    // x.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const unsigned base = hex ? 16 : 10;
    uint64_t number = 0;
    if (text.empty()) return false;
    for (size_t i = hex ? 2 : 0; i < text.size(); ++i) {
        const int digit = HexDigit(text[i]);
        // Refuses signs and spaces, and also the digits A to F in a decimal number such as "1A".
        if (digit < 0 || unsigned(digit) >= base) return false;
        number = number * base + unsigned(digit);
        // Checked after each digit, so the 64-bit total cannot wrap. 4294967295 passes and
        // 4294967296 fails; "0x1F" gives 1 * 16 + 15 = 31.
        if (number > 0xFFFFFFFFu) return false;
    }
    value = DWORD(number);
    return true;
}

// Appends to `data.bytes` for the numeric and binary types, so `data` must come in empty. An
// unknown type letter returns false.
bool MakeData(const std::string& type, const std::string& text, Data& data) {
    if (EqualsIgnoringCase(type, "s") || EqualsIgnoringCase(type, "e")) {
        data.type = EqualsIgnoringCase(type, "s") ? REG_SZ : REG_EXPAND_SZ;
        data.bytes.assign(text.begin(), text.end());
        // The registry expects a string's size to include its terminator: "abc" is stored as 4
        // bytes.
        data.bytes.push_back(0);
        return true;
    }
    if (EqualsIgnoringCase(type, "d")) {
        DWORD value = 0;
        if (!ParseDword(text, value)) return false;
        data.type = REG_DWORD;
        // Low byte first, as REG_DWORD is laid out: 0x12345678 becomes 78 56 34 12.
        for (int shift = 0; shift < 32; shift += 8) data.bytes.push_back(BYTE(value >> shift));
        return true;
    }
    if (EqualsIgnoringCase(type, "b")) {
        // An even length keeps text[i + 1] in range below. "0AFF" gives the bytes 10 and 255, and
        // empty text gives a value of no bytes.
        if (text.size() % 2) return false;
        data.type = REG_BINARY;
        for (size_t i = 0; i < text.size(); i += 2) {
            const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
            if (high < 0 || low < 0) return false;
            data.bytes.push_back(BYTE(high * 16 + low));
        }
        return true;
    }
    return false;
}

// A key name must name one subkey: an empty name or one with a backslash
// would let unregistration delete more than the script describes.
bool IsKeyName(const std::string& name) {
    return !name.empty() && name.find('\\') == std::string::npos;
}

bool IsName(const Token& token) { return token.kind == Token::kWord || token.kind == Token::kQuoted; }

// `token_` is always the next token not yet consumed. Each parse method starts with it on the
// first token of its construct and, on success, leaves it on the token after the construct. A
// method that breaks this makes its caller misread what follows.
class Parser {
public:
    explicit Parser(Tokenizer& tokenizer) : tokenizer_(tokenizer) {}

    // On failure `blocks` may hold the root blocks read so far, so the caller must discard it.
    bool ParseScript(std::vector<RootBlock>& blocks) {
        if (!Advance()) return false;
        while (token_.kind != Token::kEnd) {
            if (token_.kind != Token::kWord) return false;
            const std::optional<HKEY> root = RootKey(token_.text);
            if (!root) return false;
            RootBlock block{*root, {}};
            if (!Advance() || token_.kind != Token::kOpen || !Advance()) return false;
            // Values are not allowed here, so the word val directly below a root is read as a key
            // name.
            if (!ParseBody(block.keys, 1, /*allow_values=*/false)) return false;
            blocks.push_back(std::move(block));
        }
        return true;
    }

private:
    bool Advance() { return tokenizer_.Next(token_); }

    // Entries up to and including the closing brace.
    bool ParseBody(std::vector<Entry>& entries, int depth, bool allow_values) {
        if (depth > kMaxDepth) return false;
        while (token_.kind != Token::kClose) {
            // Text that ends inside a body arrives here as kEnd and fails, so a missing brace
            // cannot keep the loop running.
            if (!IsName(token_)) return false;
            Entry entry;
            const bool parsed = allow_values && token_.kind == Token::kWord &&
                                        EqualsIgnoringCase(token_.text, "val")
                                    ? ParseValue(entry)
                                    : ParseKey(entry, depth);
            if (!parsed) return false;
            entries.push_back(std::move(entry));
        }
        return Advance();
    }

    // val Name = type data
    bool ParseValue(Entry& entry) {
        entry.is_value = true;
        if (!Advance() || !IsName(token_)) return false;
        // IsKeyName is not applied, since a backslash is legal in a value name.
        entry.name = token_.text;
        if (!Advance() || token_.kind != Token::kEquals) return false;
        return ParseData(entry);
    }

    // [flag] name [= type data] [{ body }]
    bool ParseKey(Entry& entry, int depth) {
        if (token_.kind == Token::kWord) {
            if (EqualsIgnoringCase(token_.text, "NoRemove"))
                entry.flag = KeyFlag::kNoRemove;
            else if (EqualsIgnoringCase(token_.text, "ForceRemove"))
                entry.flag = KeyFlag::kForceRemove;
            else if (EqualsIgnoringCase(token_.text, "Delete"))
                entry.flag = KeyFlag::kDelete;
            // A flag must be followed by a name, and that name is not tested for flags again:
            // NoRemove Delete describes a key called Delete.
            if (entry.flag != KeyFlag::kNormal && (!Advance() || !IsName(token_))) return false;
        }
        if (!IsKeyName(token_.text)) return false;
        entry.name = token_.text;
        if (!Advance()) return false;
        // ParseData leaves the next token read, so the test for an opening brace works with or
        // without a default value.
        if (token_.kind == Token::kEquals && !ParseData(entry)) return false;
        if (token_.kind == Token::kOpen)
            return Advance() && ParseBody(entry.children, depth + 1, /*allow_values=*/true);
        return true;
    }

    // After '=': the type letter and the data; leaves the next token read.
    bool ParseData(Entry& entry) {
        if (!Advance() || token_.kind != Token::kWord) return false;
        const std::string type = token_.text;
        if (!Advance() || !IsName(token_)) return false;
        Data data;
        // Data is converted while parsing, so a bad number or hex string is found before any
        // registry change.
        if (!MakeData(type, token_.text, data)) return false;
        entry.data = std::move(data);
        return Advance();
    }

    Tokenizer& tokenizer_;
    Token token_;
};

// ---- Running the tree against the registry ----

class KeyHandle {
public:
    KeyHandle() = default;
    ~KeyHandle() {
        if (key_) RegCloseKey(key_);
    }
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;
    // Writing through this pointer does not close a handle already held, so it is meant for an
    // empty object.
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// Deletes the key with everything below it. A missing key counts as success, which lets
// ForceRemove work on a first registration and lets unregistration be repeated.
LONG DeleteTreeIfPresent(HKEY parent, const std::string& name) {
    const LONG status = RegDeleteTreeA(parent, name.c_str());
    return status == ERROR_FILE_NOT_FOUND ? LONG(ERROR_SUCCESS) : status;
}

// A null `value_name` writes the key's default value.
LONG SetData(HKEY key, const char* value_name, const Data& data) {
    return RegSetValueExA(key, value_name, 0, data.type, data.bytes.data(),
                          DWORD(data.bytes.size()));
}

LONG OpenOrCreate(HKEY parent, const std::string& name, KeyHandle& key) {
    const LONG status = RegOpenKeyExA(parent, name.c_str(), 0, KEY_READ | KEY_WRITE, key.out());
    // Only a missing key leads on to creation; other errors, such as denied access, go back to the
    // caller.
    if (status != ERROR_FILE_NOT_FOUND) return status;
    return RegCreateKeyExA(parent, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           KEY_READ | KEY_WRITE, nullptr, key.out(), nullptr);
}

LONG RegisterEntries(HKEY parent, const std::vector<Entry>& entries);

LONG RegisterKey(HKEY parent, const Entry& entry) {
    // Returns before the data and the body are looked at, so neither has an effect when a Delete
    // key is registered.
    if (entry.flag == KeyFlag::kDelete) return DeleteTreeIfPresent(parent, entry.name);
    if (entry.flag == KeyFlag::kForceRemove) {
        if (const LONG status = DeleteTreeIfPresent(parent, entry.name); status != ERROR_SUCCESS)
            return status;
    }
    KeyHandle key;
    if (const LONG status = OpenOrCreate(parent, entry.name, key); status != ERROR_SUCCESS)
        return status;
    // Without data in the script, a default value that already exists is left alone.
    if (entry.data) {
        if (const LONG status = SetData(key.get(), nullptr, *entry.data); status != ERROR_SUCCESS)
            return status;
    }
    // `key` stays open until all entries below it are done, because they use it as their parent.
    return RegisterEntries(key.get(), entry.children);
}

LONG RegisterEntries(HKEY parent, const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
        // `data` can be read unchecked for a value: ParseValue succeeds only after ParseData has
        // filled it.
        const LONG status = entry.is_value ? SetData(parent, entry.name.c_str(), *entry.data)
                                           : RegisterKey(parent, entry);
        if (status != ERROR_SUCCESS) return status;
    }
    return ERROR_SUCCESS;
}

LONG UnregisterEntries(HKEY parent, const std::vector<Entry>& entries);

LONG UnregisterKey(HKEY parent, const Entry& entry) {
    {
        // Scoped so that the handle is closed before the key is deleted; Windows finishes removing
        // a key only when its last handle is closed.
        KeyHandle key;
        const LONG status =
            RegOpenKeyExA(parent, entry.name.c_str(), 0, KEY_READ | KEY_WRITE, key.out());
        if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
        if (status != ERROR_SUCCESS) return status;
        // The entries below are handled even when this key stays. That is how a NoRemove CLSID key
        // survives while the component's own subkey in it goes.
        if (const LONG inner = UnregisterEntries(key.get(), entry.children); inner != ERROR_SUCCESS)
            return inner;
    }
    // A NoRemove key also keeps its default value, which nothing here deletes.
    if (entry.flag == KeyFlag::kNoRemove) return ERROR_SUCCESS;
    // Takes everything left below the key, including subkeys and values that the script does not
    // mention.
    return DeleteTreeIfPresent(parent, entry.name);
}

LONG UnregisterEntries(HKEY parent, const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
        LONG status = ERROR_SUCCESS;
        if (entry.is_value) {
            status = RegDeleteValueA(parent, entry.name.c_str());
            // A value already gone is no error, so the remaining entries are still processed.
            if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
        } else {
            status = UnregisterKey(parent, entry);
        }
        if (status != ERROR_SUCCESS) return status;
    }
    return ERROR_SUCCESS;
}

}  // namespace

HRESULT RunRegistrarScript(const char* text, size_t length, bool do_register,
                           const Replacements& replacements) {
    // Null text with length 0 passes as an empty script: it parses to no blocks and returns S_OK.
    if (!text && length) return E_POINTER;
    return GuardedCall([&] {
        Tokenizer tokenizer(text ? text : "", length, replacements);
        std::vector<RootBlock> blocks;
        if (!Parser(tokenizer).ParseScript(blocks)) return kScriptError;
        // Blocks run in script order in both directions; unregistering does not reverse them.
        for (const RootBlock& block : blocks) {
            const LONG status = do_register ? RegisterEntries(block.root, block.keys)
                                            : UnregisterEntries(block.root, block.keys);
            if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
        }
        return S_OK;
    });
}

}  // namespace kerf
