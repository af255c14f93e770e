// The registry's tree and the text file that keeps it.
//
// File format (ASCII, one record a line; anything else is skipped):
//   # comment
//   K <root>\<name>\<name>...          a key; it becomes the current key
//   V <type> <hex bytes or -> [name]   a value of the current key; no name
//                                      is the key's default value
// Names are escaped: printable ASCII other than '%' and '\' stands for
// itself, every other UTF-16 code unit is "%XXXX" (four hex digits).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kerf_platform.h"

namespace kerf::platform::registry {

constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;
constexpr size_t kMaxDepth = 512;

struct Value {
    std::u16string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct Key {
    std::u16string name;
    std::vector<Value> values;                 // in the order first set
    std::vector<std::unique_ptr<Key>> subkeys;  // in case-insensitive name order

    Key* FindSubkey(const std::u16string& name) const;
    // The existing subkey, or a new empty one at its place in the order.
    Key* AddSubkey(const std::u16string& name, bool* created);
    bool RemoveSubkey(const std::u16string& name);
    Value* FindValue(const std::u16string& name);
    void SetValue(const std::u16string& name, DWORD type, std::vector<BYTE> data);
    bool RemoveValue(const std::u16string& name);
};

constexpr int kRootCount = 4;
// Index 0..3: HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS.
struct Tree {
    Key roots[kRootCount];
};

bool NamesEqual(const std::u16string& a, const std::u16string& b);

std::string Serialize(const Tree& tree);
// Never fails: malformed lines are skipped.
void Parse(const std::string& text, Tree& tree);

// The store file: where it is, reading it, and changing it safely.
std::string StorePath();
// ERROR_SUCCESS with an empty tree when there is no file yet.
LONG LoadTree(Tree& tree);
// Runs `change` on the freshly read tree under the store's lock; when it
// returns ERROR_SUCCESS and sets *modified, the tree is written back
// atomically. The callback's result is returned (or a write failure).
template <class Change>
LONG ModifyTree(Change change);

class StoreLock {
public:
    StoreLock();
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    LONG status() const { return status_; }

private:
    int fd_ = -1;
    LONG status_ = ERROR_SUCCESS;
};
LONG SaveTree(const Tree& tree);

template <class Change>
LONG ModifyTree(Change change) {
    StoreLock lock;
    if (lock.status() != ERROR_SUCCESS) return lock.status();
    Tree tree;
    if (const LONG status = LoadTree(tree); status != ERROR_SUCCESS) return status;
    bool modified = false;
    const LONG result = change(tree, &modified);
    if (result != ERROR_SUCCESS || !modified) return result;
    return SaveTree(tree);
}

}  // namespace kerf::platform::registry
