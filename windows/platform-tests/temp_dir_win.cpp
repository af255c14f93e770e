// The tests' scratch folder on Windows: the system's temporary folder.
#include <windows.h>

#include <string>

#include "media_fixtures.h"

namespace kerf::test {

std::string TempDir() {
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathA(sizeof path, path);
    std::string dir(path, length);
    while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    return dir;
}

}  // namespace kerf::test
