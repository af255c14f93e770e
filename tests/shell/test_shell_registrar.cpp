// The registrar script interpreter on its own: what registering and
// unregistering a script does to the registry, its markers, and text that
// does not parse (refused before any change, never a crash).
#include <cstring>
#include <random>

#include "registrar_script.h"
#include "test_shell_module.h"

namespace kerf::test {
namespace {

// The length is passed on its own, so a script may hold a zero byte and the parser still sees what
// follows it. With no replacements given, no marker name is known, and a script that uses one is
// refused.
HRESULT RunScript(const std::string& script, bool do_register, const Replacements& replacements = {}) {
    return RunRegistrarScript(script.data(), script.size(), do_register, replacements);
}

// Any failure to open the key counts as missing.
bool KeyExists(const char* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// The value's type and raw bytes; type REG_NONE when it is missing.
std::pair<DWORD, std::string> ValueOf(const char* path, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
    DWORD type = REG_NONE;
    BYTE data[512] = {};
    // In and out: the buffer's capacity going in, the bytes stored coming out. A value over 512
    // bytes fails the query and so reads as missing.
    DWORD size = sizeof data;
    const LONG status = RegQueryValueExA(key, name, nullptr, &type, data, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) return {};
    // Cut by size, not at the first zero, so binary data keeps its zeros and a string keeps its
    // terminator.
    return {type, std::string(reinterpret_cast<const char*>(data), size)};
}

// The bytes a string value is stored as: "it's" becomes five, the last one zero. ValueOf returns
// that byte too, so expected strings need it.
std::string Sz(const std::string& text) { return text + std::string(1, '\0'); }

class ShellRegistrar : public testing::Test {
protected:
    // The scripts run directly, without the module, so an empty registry file is all a test needs,
    // and no test sees another's keys.
    void SetUp() override { UseFreshRegistry(); }
};

TEST_F(ShellRegistrar, RegistersAndUnregistersKeysAndValues) {
    const std::string script =
        "HKCR\r\n{\r\n"
        "\tNoRemove Kept\r\n\t{\r\n"
        "\t\tPlain = s 'default text'\r\n\t\t{\r\n"
        "\t\t\tval Text = s 'it''s'\r\n"
        "\t\t\tval Expand = e '%%PATH%%'\r\n"
        "\t\t\tval Number = d '0x1234ABCD'\r\n"
        "\t\t\tval Decimal = d 42\r\n"
        "\t\t\tval Bytes = b '00ff7A'\r\n"
        "\t\t\tChild\r\n"
        "\t\t}\r\n"
        "\t\tForceRemove Rebuilt = s 'fresh'\r\n"
        "\t\tDelete Gone\r\n"
        "\t}\r\n}\r\n";
    // Entries the script does not describe: a stale one below a rebuilt key,
    // and a key the script deletes.
    ASSERT_EQ(RunScript("HKCR { Kept { Rebuilt { Stale } Gone { Inner } } }", true), S_OK);
    // Without this check, the later one that Stale is gone could pass because it was never made.
    ASSERT_TRUE(KeyExists("Kept\\Rebuilt\\Stale"));

    // Kept already exists here, so this run also covers opening an existing key and writing below
    // it.
    ASSERT_EQ(RunScript(script, true), S_OK);
    EXPECT_EQ(ValueOf("Kept\\Plain", nullptr), std::make_pair(DWORD(REG_SZ), Sz("default text")));
    EXPECT_EQ(ValueOf("Kept\\Plain", "Text"), std::make_pair(DWORD(REG_SZ), Sz("it's")));
    EXPECT_EQ(ValueOf("Kept\\Plain", "Expand"),
              std::make_pair(DWORD(REG_EXPAND_SZ), Sz("%PATH%")));
    // A DWORD is stored low byte first: 0x1234ABCD gives CD AB 34 12.
    EXPECT_EQ(ValueOf("Kept\\Plain", "Number"),
              std::make_pair(DWORD(REG_DWORD), std::string("\xCD\xAB\x34\x12", 4)));
    // 42 is 0x2A. The explicit length of 4 matters, as a plain C string would end at the first
    // zero byte.
    EXPECT_EQ(ValueOf("Kept\\Plain", "Decimal"),
              std::make_pair(DWORD(REG_DWORD), std::string("\x2A\0\0\0", 4)));
    // Each pair of hex digits makes one byte, in either letter case: 00, ff, 7A.
    EXPECT_EQ(ValueOf("Kept\\Plain", "Bytes"),
              std::make_pair(DWORD(REG_BINARY), std::string("\x00\xFF\x7A", 3)));
    EXPECT_TRUE(KeyExists("Kept\\Plain\\Child"));
    EXPECT_EQ(ValueOf("Kept\\Rebuilt", nullptr), std::make_pair(DWORD(REG_SZ), Sz("fresh")));
    EXPECT_FALSE(KeyExists("Kept\\Rebuilt\\Stale"));
    EXPECT_FALSE(KeyExists("Kept\\Gone"));

    // Unregistering deletes every key but the NoRemove one, with what lies
    // below, and skips what is already missing.
    ASSERT_EQ(RunScript("HKCR { Kept { Plain { Extra } } }", true), S_OK);
    ASSERT_EQ(RunScript(script, false), S_OK);
    EXPECT_TRUE(KeyExists("Kept"));
    EXPECT_FALSE(KeyExists("Kept\\Plain"));
    EXPECT_FALSE(KeyExists("Kept\\Rebuilt"));
    // Plain and Rebuilt are gone by now, and a second run still succeeds.
    ASSERT_EQ(RunScript(script, false), S_OK);
}

TEST_F(ShellRegistrar, MarkersAreReplacedIgnoringCase) {
    const Replacements replacements = {{"Name", "O'Neil %x% 100%"}, {"KEY", "Target"}};
    // Markers work in key names as well as values. The unquoted %Name% expands to text with spaces
    // and still counts as one value, so replaced text is not split into words again.
    ASSERT_EQ(RunScript("HKCR { '%key%' { val A = s '%NAME%' val B = s '100%%' val C = s %Name% } }",
                  true, replacements),
              S_OK);
    // A replacement is taken as it is: its quote and percent signs stay.
    EXPECT_EQ(ValueOf("Target", "A"), std::make_pair(DWORD(REG_SZ), Sz("O'Neil %x% 100%")));
    EXPECT_EQ(ValueOf("Target", "B"), std::make_pair(DWORD(REG_SZ), Sz("100%")));
    EXPECT_EQ(ValueOf("Target", "C"), std::make_pair(DWORD(REG_SZ), Sz("O'Neil %x% 100%")));
}

TEST_F(ShellRegistrar, TextThatDoesNotParseChangesNothing) {
    // Each row breaks the grammar in one place. 0x100000000 is one more than 32 bits hold, and
    // 'abc' has an odd number of hex digits. In the row with two HKCR blocks the first is valid,
    // yet it must not be applied either: the whole text has to parse before the first change.
    const std::string rows[] = {
        "HKCR",
        "HKCR {",
        "HKCR { Made }}",
        "HKXX { Made }",
        "{ Made }",
        "HKCR { Made = }",
        "HKCR { Made = s }",
        "HKCR { Made = s 'unterminated }",
        "HKCR { Made = q 'x' }",
        "HKCR { Made = d 'twelve' }",
        "HKCR { Made = d '0x100000000' }",
        "HKCR { Made = b 'abc' }",
        "HKCR { Made = b 'zz' }",
        "HKCR { Made { val = s 'x' } }",
        "HKCR { Made { val V s 'x' } }",
        "HKCR { Made { val V = s } }",
        "HKCR { NoRemove }",
        "HKCR { NoRemove { } }",
        "HKCR { '' }",
        "HKCR { 'Made\\Deeper' }",
        "HKCR { Made = s '%UNKNOWN%' }",
        "HKCR { Made = s '%unterminated' }",
        std::string("HKCR { Made = s 'a\0b' }", sizeof "HKCR { Made = s 'a\0b' }" - 1),
        "HKCR { Made } HKCR { Later = s }",
        "HKCR { Made { Inner } = s 'x' }",
    };
    for (const std::string& row : rows) {
        EXPECT_EQ(RunScript(row, true), DISP_E_EXCEPTION) << row;
        EXPECT_EQ(RunScript(row, false), DISP_E_EXCEPTION) << row;
        // The registry is not emptied between rows, so a key made by one row would show up in the
        // checks of later ones too.
        EXPECT_FALSE(KeyExists("Made")) << row;
    }
    std::string deep = "HKCR {";
    for (int i = 0; i < 100; ++i) deep += " Made {";
    for (int i = 0; i < 100; ++i) deep += " }";
    // The braces balance, 101 opened and 101 closed, so it is not an unclosed block that gets this
    // refused; the test is about nesting depth.
    EXPECT_EQ(RunScript(deep + " }", true), DISP_E_EXCEPTION);
    EXPECT_FALSE(KeyExists("Made"));
    EXPECT_EQ(RunRegistrarScript(nullptr, 5, true, {}), E_POINTER);
    EXPECT_EQ(RunScript(" \r\n\t", true), S_OK);  // nothing to do
}

TEST_F(ShellRegistrar, DamagedScriptsAreRefusedOrRunSafely) {
    const std::string valid =
        "HKCR\r\n{\r\n\tNoRemove AppID\r\n\t{\r\n\t\t'%APPID%' = s 'Kerfmarker'\r\n"
        "\t\t'Kerfmarker.DLL'\r\n\t\t{\r\n\t\t\tval AppID = s '%APPID%'\r\n\t\t}\r\n\t}\r\n}\r\n";
    const Replacements replacements = {{"APPID", "{37B9558A-888D-4B50-ACBD-560A862553B9}"}};
    // Mostly characters the grammar uses, so that many edited scripts get far into the parser
    // instead of failing at once.
    const char alphabet[] = "{}=' %\\\r\n\tsdbeval0xNoRemoveForceDeleteHKCR";
    // A fixed seed gives the same edits on every run, so a failing round can be repeated.
    std::mt19937 random(20261222);
    for (int round = 0; round < 300; ++round) {
        std::string script = valid;
        const int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // One past the end is allowed: an insertion there appends, while the other two edits
            // do nothing.
            const size_t at = random() % (script.size() + 1);
            switch (random() % 3) {
                case 0: script.insert(at, 1, alphabet[random() % (sizeof alphabet - 1)]); break;
                case 1: if (at < script.size()) script.erase(at, 1); break;
                default: if (at < script.size()) script[at] = char(random() % 256); break;
            }
        }
        // Even rounds register and odd ones unregister, all on one registry, so a script also
        // meets keys left by earlier rounds.
        const HRESULT hr = RunScript(script, round % 2 == 0, replacements);
        // An edited script can still parse and then fail in the registry. The mask drops the low
        // 16 bits, so any Win32 error wrapped as an HRESULT passes: 0x80070005 becomes 0x80070000.
        EXPECT_TRUE(hr == S_OK || hr == DISP_E_EXCEPTION || HRESULT(hr & 0xFFFF0000) == HRESULT(0x80070000))
            << std::hex << hr << " for " << script;
    }
}

}  // namespace
}  // namespace kerf::test
