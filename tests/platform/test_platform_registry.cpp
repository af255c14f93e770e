// The platform layer's registry: values and keys through the API, the
// rules the platform has for deletion and enumeration, and the store file
// shared by processes. Built for Windows, the tests of the API run against
// the system's registry (the Windows lane's throw-away Wine prefix); those
// of the store file are ours only.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kerf_platform.h"
#ifndef _WIN32
#include "registry_sandbox.h"
#endif

namespace {

#ifndef _WIN32
using kerf::test::RegistrySandbox;
#endif

// Checks the registry calls through a fixture that starts each test without leftovers: on Windows
// by deleting the tests' keys before and after, elsewhere by a sandboxed store file. Its helpers
// work below HKEY_CLASSES_ROOT and leave the handles they return for the test to close. Tests
// often write a name in one case and read it in another, since names must match regardless of
// case. Outside Windows, further tests look into the store file itself, feed it damaged lines, and
// let forked processes change it at the same time.
class Registry : public ::testing::Test {
protected:
#ifdef _WIN32
    // Each test starts and ends without the keys the tests make.
    Registry() { RemoveTestKeys(); }
    ~Registry() override { RemoveTestKeys(); }
    // Results are ignored because the keys are normally absent. The tree goes first, since a plain
    // delete refuses a key with subkeys; the plain delete then takes the top key should it still
    // be there.
    static void RemoveTestKeys() {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, KERF_WIDE("Kerf"));
        RegDeleteKeyW(HKEY_CLASSES_ROOT, KERF_WIDE("Kerf"));
        RegDeleteTreeW(HKEY_CURRENT_USER, KERF_WIDE("Software\\Kerf"));
        RegDeleteKeyW(HKEY_CURRENT_USER, KERF_WIDE("Software\\Kerf"));
    }
#else
    Registry() : sandbox_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
#endif

    // Uses EXPECT because ASSERT cannot leave a function that returns a value. After a failure the
    // test goes on with whatever handle the call left, which starts as null.
    HKEY Create(const WCHAR* path, REGSAM access = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  access, nullptr, &key, disposition),
                  ERROR_SUCCESS);
        return key;
    }
    // Hands back the status unchecked, because several tests want the open to fail.
    static LONG Open(const WCHAR* path, HKEY* key, REGSAM access = KEY_READ) {
        return RegOpenKeyExW(HKEY_CLASSES_ROOT, path, 0, access, key);
    }
    // Closes the handle it opened, so a check does not leave a key open. Any failure to open
    // counts as absent, whatever the reason.
    static bool Exists(const WCHAR* path) {
        HKEY key = nullptr;
        if (Open(path, &key) != ERROR_SUCCESS) return false;
        RegCloseKey(key);
        return true;
    }
    // The size is in bytes and includes the terminator, so "x" is stored as two characters.
    static LONG SetString(HKEY key, const WCHAR* name, const kerf::WideString& text) {
        return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              DWORD((text.size() + 1) * sizeof(WCHAR)));
    }
    // Reads at most 256 characters including the terminator. Every failure gives the same marker,
    // be it an absent value or a handle without the right to read, so a test that needs the reason
    // must query for itself.
    static kerf::WideString GetString(HKEY key, const WCHAR* name) {
        WCHAR buffer[256] = {};
        DWORD size = sizeof buffer, type = 0;
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS)
            return KERF_WIDE("<missing>");
        return buffer;
    }
#ifndef _WIN32
    // Reads the file anew on each call, so it shows what the last change left on disk and not what
    // the layer holds in memory.
    std::string FileText() const {
        std::ifstream in(sandbox_.file(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    RegistrySandbox sandbox_;
#endif
};

TEST_F(Registry, CreateReportsDispositionAndMakesIntermediateKeys) {
    DWORD disposition = 0;
    HKEY key = Create(KERF_WIDE("Kerf\\Deep\\Leaf"), KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, DWORD(REG_CREATED_NEW_KEY));
    RegCloseKey(key);
    EXPECT_TRUE(Exists(KERF_WIDE("Kerf")));
    EXPECT_TRUE(Exists(KERF_WIDE("Kerf\\Deep")));
    // The same path in another case must meet the existing key instead of making a second one.
    key = Create(KERF_WIDE("kerf\\DEEP\\leaf"), KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, DWORD(REG_OPENED_EXISTING_KEY));
    RegCloseKey(key);

    // Starts out non-null, so the check after the failed open shows that the handle is cleared.
    HKEY missing = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(Open(KERF_WIDE("Kerf\\Nothing"), &missing), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing, nullptr);
    // A path that begins with a backslash is refused as malformed, which differs from the error
    // for a missing key.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, KERF_WIDE("\\Leading"), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &missing, nullptr),
              ERROR_BAD_PATHNAME);
}

TEST_F(Registry, ValuesRoundTripWithTheirTypes) {
    HKEY key = Create(KERF_WIDE("Kerf\\Values"));
    const DWORD number = 0x12345678;
    // Zeros at the front and the end show that binary data is kept by its length and not as text.
    const BYTE blob[] = {0, 1, 2, 0xFF, 0};
    ASSERT_EQ(SetString(key, nullptr, KERF_WIDE("default text")), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key, KERF_WIDE("Named"), KERF_WIDE("caf\u00e9")), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, KERF_WIDE("Number"), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, KERF_WIDE("Blob"), 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
    // A null pointer is allowed together with size 0, and stores an empty value that differs from
    // an absent one.
    ASSERT_EQ(RegSetValueExW(key, KERF_WIDE("Empty"), 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    RegCloseKey(key);

    // Reopening by path in another case makes the reads below depend on the stored key and not on
    // the first handle.
    ASSERT_EQ(Open(KERF_WIDE("KERF\\values"), &key), ERROR_SUCCESS);
    EXPECT_EQ(GetString(key, nullptr), KERF_WIDE("default text"));
    EXPECT_EQ(GetString(key, KERF_WIDE("")), KERF_WIDE("default text"));  // "" is the default value too
    EXPECT_EQ(GetString(key, KERF_WIDE("NAMED")), KERF_WIDE("caf\u00e9"));
    DWORD type = 0, read_number = 0, size = sizeof read_number;
    EXPECT_EQ(RegQueryValueExW(key, KERF_WIDE("number"), nullptr, &type, reinterpret_cast<BYTE*>(&read_number), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_DWORD));
    EXPECT_EQ(read_number, number);
    BYTE read_blob[8] = {};
    size = sizeof read_blob;
    EXPECT_EQ(RegQueryValueExW(key, KERF_WIDE("Blob"), nullptr, &type, read_blob, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_BINARY));
    EXPECT_EQ(size, sizeof blob);
    EXPECT_EQ(std::memcmp(read_blob, blob, sizeof blob), 0);
    // Preset to a wrong number, so the 0 checked below must come from the call.
    size = 99;
    EXPECT_EQ(RegQueryValueExW(key, KERF_WIDE("Empty"), nullptr, &type, read_blob, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(RegQueryValueExW(key, KERF_WIDE("Absent"), nullptr, &type, read_blob, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(Registry, QueryReportsSizeAndMoreData) {
    HKEY key = Create(KERF_WIDE("Kerf\\Sizes"));
    ASSERT_EQ(SetString(key, KERF_WIDE("Text"), KERF_WIDE("abcdef")), ERROR_SUCCESS);
    // Six letters and the terminator.
    const DWORD needed = 7 * sizeof(WCHAR);
    DWORD size = 0, type = 0;
    // Without a buffer the call succeeds and reports the size, which is how a caller learns how
    // much to allocate.
    EXPECT_EQ(RegQueryValueExW(key, KERF_WIDE("Text"), nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, needed);
    EXPECT_EQ(type, DWORD(REG_SZ));
    BYTE small[4];
    size = sizeof small;
    // Four bytes are too few; the size must still come back as the full need, so that the caller
    // can try again.
    EXPECT_EQ(RegQueryValueExW(key, KERF_WIDE("Text"), nullptr, nullptr, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, needed);
    // A buffer without a size is refused, since the call could not know where it ends.
    EXPECT_EQ(RegQueryValueExW(key, KERF_WIDE("Text"), nullptr, nullptr, small, nullptr), ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
}

TEST_F(Registry, AnsiCallsConvertStringValues) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, "Kerf\\Ansi", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const char text[] = "narrow";
    // The size counts the terminator: six letters make 7 bytes here, 14 once stored as UTF-16, and
    // 7 again when read back through the narrow call.
    ASSERT_EQ(RegSetValueExA(key, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
              ERROR_SUCCESS);
    EXPECT_EQ(GetString(key, KERF_WIDE("Name")), KERF_WIDE("narrow"));  // stored as UTF-16
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, KERF_WIDE("Name"), nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, sizeof text * 2);
    char back[16] = {};
    size = sizeof back;
    EXPECT_EQ(RegQueryValueExA(key, "NAME", nullptr, nullptr, reinterpret_cast<BYTE*>(back), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, sizeof text);
    EXPECT_STREQ(back, "narrow");
    RegCloseKey(key);
}

TEST_F(Registry, DeleteKeyRefusesKeysWithSubkeys) {
    RegCloseKey(Create(KERF_WIDE("Kerf\\Parent\\Child")));
    // A plain delete must leave the whole branch as it was; the next line checks that the child
    // survived.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, KERF_WIDE("Kerf\\Parent")), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(Exists(KERF_WIDE("Kerf\\Parent\\Child")));
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, KERF_WIDE("Kerf\\Parent\\CHILD")), ERROR_SUCCESS);
    EXPECT_FALSE(Exists(KERF_WIDE("Kerf\\Parent\\Child")));
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, "Kerf\\Parent"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, KERF_WIDE("Kerf\\Parent")), ERROR_FILE_NOT_FOUND);
    // Deleting a key leaves the keys above it alone, even when they have become empty.
    EXPECT_TRUE(Exists(KERF_WIDE("Kerf")));
}

TEST_F(Registry, DeleteTreeRemovesEverythingBelow) {
    HKEY key = Create(KERF_WIDE("Kerf\\Tree\\A\\B"));
    SetString(key, KERF_WIDE("v"), KERF_WIDE("x"));
    RegCloseKey(key);
    RegCloseKey(Create(KERF_WIDE("Kerf\\Tree\\C")));
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, KERF_WIDE("Kerf\\Tree")), ERROR_SUCCESS);
    EXPECT_FALSE(Exists(KERF_WIDE("Kerf\\Tree")));
    EXPECT_TRUE(Exists(KERF_WIDE("Kerf")));
    // The first call removed the top key along with its contents, so there is nothing left to
    // find.
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, KERF_WIDE("Kerf\\Tree")), ERROR_FILE_NOT_FOUND);

    // Without a subkey it empties the key itself and keeps it.
    key = Create(KERF_WIDE("Kerf\\Kept"));
    SetString(key, nullptr, KERF_WIDE("gone soon"));
    RegCloseKey(Create(KERF_WIDE("Kerf\\Kept\\Sub")));
    // With a null subkey the call works on the open handle, which stays usable: the default value
    // is looked up through it below and found to be gone.
    EXPECT_EQ(RegDeleteTreeA(key, nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(Exists(KERF_WIDE("Kerf\\Kept")));
    EXPECT_FALSE(Exists(KERF_WIDE("Kerf\\Kept\\Sub")));
    EXPECT_EQ(GetString(key, nullptr), KERF_WIDE("<missing>"));
    RegCloseKey(key);
}

TEST_F(Registry, DeleteValue) {
    HKEY key = Create(KERF_WIDE("Kerf\\Values"));
    SetString(key, KERF_WIDE("One"), KERF_WIDE("1"));
    SetString(key, nullptr, KERF_WIDE("default"));
    EXPECT_EQ(RegDeleteValueW(key, KERF_WIDE("ONE")), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, KERF_WIDE("One")), ERROR_FILE_NOT_FOUND);
    // A null name deletes the default value, just as it sets and reads it.
    EXPECT_EQ(RegDeleteValueA(key, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(GetString(key, nullptr), KERF_WIDE("<missing>"));
    RegCloseKey(key);
}

TEST_F(Registry, EnumerationOrderAndBufferRules) {
    // Created out of order and in mixed case. The expected list ignores case; a comparison by
    // character codes would put Gamma before beta.
    for (const WCHAR* name : {KERF_WIDE("zeta"), KERF_WIDE("Alpha"), KERF_WIDE("beta"), KERF_WIDE("Gamma")}) {
        RegCloseKey(Create((kerf::WideString(KERF_WIDE("Kerf\\List\\")) + name).c_str()));
    }
    HKEY key = Create(KERF_WIDE("Kerf\\List"));
    SetString(key, KERF_WIDE("second"), KERF_WIDE("2"));
    SetString(key, KERF_WIDE("first"), KERF_WIDE("1"));
    std::vector<kerf::WideString> names;
    WCHAR name[64];
    for (DWORD i = 0;; ++i) {
        // The count goes in as the buffer's room with the terminator and comes out as the length
        // without it, so it must be set again on each round.
        DWORD count = 64;
        const LONG status = RegEnumKeyExW(key, i, name, &count, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(status, ERROR_SUCCESS);
        EXPECT_EQ(count, kerf::WideString(name).size());
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<kerf::WideString>{KERF_WIDE("Alpha"), KERF_WIDE("beta"), KERF_WIDE("Gamma"), KERF_WIDE("zeta")}));
    DWORD count = 5;  // "Alpha" needs 6 with its terminator
    // Five matches the length of the name but leaves no room for the terminator, so nothing
    // shorter than 6 will do.
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &count, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    char narrow[8];
    count = 8;
    EXPECT_EQ(RegEnumKeyExA(key, 1, narrow, &count, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(narrow, "beta");

    // Values come in the order they were first set, as Windows keeps them.
    // Ours only: Wine's registry keeps them sorted by name.
    count = 64;
    DWORD type = 0;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &count, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
#ifndef _WIN32
    EXPECT_EQ(kerf::WideString(name), KERF_WIDE("second"));
#endif
    EXPECT_EQ(type, DWORD(REG_SZ));
    count = 64;
    // There are two values, at 0 and 1, so index 2 is the first one past the end.
    EXPECT_EQ(RegEnumValueW(key, 2, name, &count, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    DWORD subkeys = 0, longest_subkey = 0, values = 0, longest_value_name = 0, longest_data = 0;
    EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &longest_subkey, nullptr, &values,
                               &longest_value_name, &longest_data, nullptr, nullptr),
              ERROR_SUCCESS);
    // Traced from the keys above: four subkeys, the longest name having 5 letters (Alpha or
    // Gamma), and two values, the longest name being "second" with 6. Name lengths leave out the
    // terminator, but data sizes include it: "1" takes two characters, 4 bytes.
    EXPECT_EQ(subkeys, 4u);
    EXPECT_EQ(longest_subkey, 5u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(longest_value_name, 6u);
    EXPECT_EQ(longest_data, 4u);
    RegCloseKey(key);
}

TEST_F(Registry, AccessRightsOfTheHandleAreEnforced) {
    RegCloseKey(Create(KERF_WIDE("Kerf\\Guarded\\Existing")));
    HKEY reader = nullptr;
    ASSERT_EQ(Open(KERF_WIDE("Kerf\\Guarded"), &reader, KEY_READ), ERROR_SUCCESS);
    // The rights belong to the handle and not to the key, which was itself created with full
    // access.
    EXPECT_EQ(SetString(reader, KERF_WIDE("v"), KERF_WIDE("x")), ERROR_ACCESS_DENIED);
    HKEY sub = nullptr;
#ifndef _WIN32
    // A new subkey needs KEY_CREATE_SUB_KEY on its parent's handle. Ours
    // only: Wine creates it through a KEY_READ handle of HKEY_CLASSES_ROOT.
    EXPECT_EQ(RegCreateKeyExW(reader, KERF_WIDE("New"), 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr),
              ERROR_ACCESS_DENIED);
#endif
    // For a key that exists, the create call merely opens it and needs no right to create.
    EXPECT_EQ(RegCreateKeyExW(reader, KERF_WIDE("Existing"), 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(sub);
    RegCloseKey(reader);
    HKEY writer = nullptr;
    // The opposite case, a handle that may write but not read.
    ASSERT_EQ(Open(KERF_WIDE("Kerf\\Guarded"), &writer, KEY_SET_VALUE), ERROR_SUCCESS);
    EXPECT_EQ(SetString(writer, KERF_WIDE("v"), KERF_WIDE("x")), ERROR_SUCCESS);
    EXPECT_EQ(GetString(writer, KERF_WIDE("v")), KERF_WIDE("<missing>"));  // no KEY_QUERY_VALUE
    RegCloseKey(writer);
}

TEST_F(Registry, HandlesOfDeletedKeysAndBadHandles) {
    HKEY key = Create(KERF_WIDE("Kerf\\Doomed"));
    ASSERT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, KERF_WIDE("Kerf\\Doomed")), ERROR_SUCCESS);
    // A handle outlives its key. Using it must report the deletion, and it still has to be closed,
    // which succeeds once.
    EXPECT_EQ(SetString(key, KERF_WIDE("v"), KERF_WIDE("x")), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // The old value is used again on purpose: a closed handle must be recognised as such and not
    // followed.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetString(key, KERF_WIDE("v"), KERF_WIDE("x")), ERROR_INVALID_HANDLE);
    // Closing a predefined root succeeds without ending it, so the next line can go on using it.
    EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS);
    // An empty path names the root itself.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, KERF_WIDE("")), ERROR_ACCESS_DENIED);  // a root stays
}

TEST_F(Registry, RootsAreSeparateTrees) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, KERF_WIDE("Software\\Kerf"), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // The same path under another root must not show the key made under HKEY_CURRENT_USER.
    EXPECT_FALSE(Exists(KERF_WIDE("Software\\Kerf")));
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, KERF_WIDE("software\\kerf"), 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, KERF_WIDE("Software\\Kerf"), 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
}

// Ours only: the store file, and processes sharing it.
#ifndef _WIN32
TEST_F(Registry, StoreFileIsAsciiAndKeepsAwkwardNamesAndData) {
    // "%41" looks like an escape of the store file and must come back as these three characters,
    // not as "A". The Japanese letters have to be written in ASCII.
    const kerf::WideString key_name = KERF_WIDE("Kerf\\Odd %41 name \u65e5\u672c");
    const kerf::WideString value_name = KERF_WIDE("spaces, \"quotes\", back\\slash and %");
    // Holds a zero, a line end, a space and a percent sign, which would break the lines of the
    // store if written as they are.
    const BYTE data[] = {0, '\n', ' ', 0xFF, '%'};
    HKEY key = Create(key_name.c_str());
    ASSERT_EQ(RegSetValueExW(key, value_name.c_str(), 0, REG_BINARY, data, sizeof data), ERROR_SUCCESS);
    RegCloseKey(key);

    // The bytes are taken as unsigned, so that one above 0x7F fails the range check as a large
    // number instead of turning negative.
    for (unsigned char c : FileText()) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);

    // A child process reads the same store afresh.
    const pid_t child = fork();
    if (child == 0) {
        HKEY read_key = nullptr;
        BYTE read[8] = {};
        DWORD size = sizeof read;
        // Each step runs only if the one before succeeded, so a failed open does not lead to a
        // query on a null handle.
        const bool ok = Open(key_name.c_str(), &read_key) == ERROR_SUCCESS &&
                        RegQueryValueExW(read_key, value_name.c_str(), nullptr, nullptr, read, &size) ==
                            ERROR_SUCCESS &&
                        size == sizeof data && std::memcmp(read, data, sizeof data) == 0;
        // _exit keeps the child from going on with the remaining tests and from running the
        // fixture's destructor, as the parent still needs the sandbox.
        _exit(ok ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(Registry, ChangesByAnotherProcessAreSeenAtOnce) {
    // Opened before the fork and read after the child has written, so the layer must notice the
    // changed file and cannot answer from what it read earlier.
    HKEY key = Create(KERF_WIDE("Kerf\\Shared"));
    const pid_t child = fork();
    if (child == 0) {
        HKEY own = nullptr;
        const bool ok = Open(KERF_WIDE("Kerf\\Shared"), &own, KEY_ALL_ACCESS) == ERROR_SUCCESS &&
                        SetString(own, KERF_WIDE("from"), KERF_WIDE("child")) == ERROR_SUCCESS;
        _exit(ok ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Fatal, because the check below means nothing unless the child did write its value.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(GetString(key, KERF_WIDE("from")), KERF_WIDE("child"));  // through a handle opened before
    RegCloseKey(key);
}

TEST_F(Registry, ConcurrentProcessesLoseNoChanges) {
    // 4 children with 25 keys make 100. Each child writes to a branch of its own, so a missing key
    // means that one process overwrote the store with a state that lacked another's change.
    constexpr int kChildren = 4, kKeysEach = 25;
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        const pid_t child = fork();
        if (child == 0) {
            bool ok = true;
            for (int k = 0; k < kKeysEach; ++k) {
                const std::string path = "Kerf\\Race\\P" + std::to_string(c) + "\\K" + std::to_string(k);
                HKEY key = nullptr;
                // After the first failure ok stays false and no further calls are made to create
                // keys or set values.
                ok = ok && RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &key, nullptr) == ERROR_SUCCESS;
                // Two bytes, the letter and its terminator.
                ok = ok && RegSetValueExA(key, "n", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2) ==
                               ERROR_SUCCESS;
                RegCloseKey(key);
            }
            _exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    // The children must have ended before the keys are counted and the folder is searched for
    // leftovers.
    for (pid_t child : children) {
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int c = 0; c < kChildren; ++c) {
        for (int k = 0; k < kKeysEach; ++k) {
            const std::string path = "Kerf\\Race\\P" + std::to_string(c) + "\\K" + std::to_string(k);
            HKEY key = nullptr;
            EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS) << path;
            RegCloseKey(key);
        }
    }
    // Every change was a rename of a complete file: no temporary is left.
    for (const auto& entry : std::filesystem::directory_iterator(sandbox_.directory())) {
        const std::string name = entry.path().filename().string();
        // The store and its lock are the only names allowed to remain.
        EXPECT_TRUE(name == "registry" || name == "registry.lock") << name;
    }
}

#endif  // !_WIN32

TEST_F(Registry, ConcurrentThreadsLoseNoChanges) {
    constexpr int kThreads = 4, kKeysEach = 10;
    // Writers and the check below build their paths here, so the two cannot drift apart. The
    // threads hold it by reference, which is sound because they are joined before it goes out of
    // scope.
    auto path = [](int t, int k) { return "Kerf\\Threads\\T" + std::to_string(t) + "\\K" + std::to_string(k); };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied, since the loop changes it while the threads are running.
        threads.emplace_back([t, &path] {
            for (int k = 0; k < kKeysEach; ++k) {
                HKEY key = nullptr;
                EXPECT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path(t, k).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                          nullptr, &key, nullptr),
                          ERROR_SUCCESS);
                RegCloseKey(key);
            }
        });
    }
    // Joining first makes sure that the keys are complete before they are checked; destroying a
    // thread that is still joinable would end the program.
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        for (int k = 0; k < kKeysEach; ++k) {
            HKEY key = nullptr;
            EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, path(t, k).c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
            RegCloseKey(key);
        }
    }
}

// Ours only: the store file and where it is kept.
#ifndef _WIN32
TEST_F(Registry, MalformedStoreLinesAreSkipped) {
    {
        // The enclosing block closes the stream, so the text is on disk before the first registry
        // call reads it.
        std::ofstream out(sandbox_.file(), std::ios::binary);
        // A K line names a key and the V lines after it belong to that key: type, data in hex
        // digits, then an optional name. When a K line is refused its values must go with it;
        // otherwise "lost" would end up in Good, the last key accepted before it.
        out << "K HKEY_CLASSES_ROOT\\Good\n"
               "V 1 6100000000\n"
               "V 1 6 odd-hex\n"
               "V x 00 badtype\n"
               "V 4 %zz badescape\n"
               "K HKEY_NOWHERE\\Lost\n"
               "V 1 00 orphan\n"
               "K HKEY_CLASSES_ROOT\\\\Empty\\Name\n"
               "K HKEY_CLASSES_ROOT\\Good\\Back%005Cslash\n"  // no key name holds '\\'
               "V 1 6200000000 lost\n"
               "\x01\x02 garbage \xff\n"
               "K HKEY_CLASSES_ROOT\\Also%0020Good\n"
               "V 4 01000000 n%";  // truncated escape at the end of the file
    }
    // A key survives the damaged value lines that follow it.
    EXPECT_TRUE(Exists(KERF_WIDE("Good")));
    // "%0020" stands for a space, so four hex digits follow the percent sign. The cut-off value on
    // the last line does not cost the key itself.
    EXPECT_TRUE(Exists(KERF_WIDE("Also Good")));
    EXPECT_FALSE(Exists(KERF_WIDE("Good\\Back")));
    HKEY key = nullptr;
    ASSERT_EQ(Open(KERF_WIDE("Good"), &key), ERROR_SUCCESS);
    EXPECT_EQ(GetString(key, nullptr), KERF_WIDE("a"));
    EXPECT_EQ(GetString(key, KERF_WIDE("lost")), KERF_WIDE("<missing>"));  // belonged to the refused key
    RegCloseKey(key);
    // A key under an unknown root must be dropped and not moved to a known one.
    EXPECT_FALSE(Exists(KERF_WIDE("Lost")));
    // The next change writes a clean store.
    RegCloseKey(Create(KERF_WIDE("Fresh")));
    // The store is written anew from what was understood, so the unreadable lines vanish while
    // Good remains.
    EXPECT_EQ(FileText().find("garbage"), std::string::npos);
    EXPECT_TRUE(Exists(KERF_WIDE("Good")));
}

TEST(RegistryLocation, DefaultsToTheUsersConfigFolder) {
    // Supplies the folder that stands in for the user's configuration below, so the test does not
    // write to the real one.
    RegistrySandbox sandbox("location");
    ::unsetenv("KERF_REGISTRY_FILE");
    const char* previous_config = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because changing the environment may invalidate the text that getenv points
    // to.
    const std::string saved_config = previous_config ? previous_config : "";
    ::setenv("XDG_CONFIG_HOME", sandbox.directory().c_str(), 1);
    HKEY key = nullptr;
    // Not fatal on purpose: an ASSERT would leave the test before the environment is restored.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, KERF_WIDE("KerfLocation"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // The layer has to make the kerfmarker folder itself, as the test creates nothing below the
    // sandbox.
    EXPECT_TRUE(std::filesystem::exists(sandbox.directory() + "/kerfmarker/registry"));
    // Later tests run in the same process and would inherit the change. A variable that was not
    // set before is removed again, since an empty one is not the same as none.
    if (previous_config)
        ::setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}
#endif  // !_WIN32

}  // namespace
