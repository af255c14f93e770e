// The layer's module table, shared by module loading and resource lookup.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "resource_format.h"

namespace kerf::platform::modules {

// A loaded module's HMODULE is its load address, as on the platform, so
// a handle means the same to every copy of this layer in the process (each
// shared object that links the layer has its own table). A data-file
// handle is its record's address with the low bit set.
struct ModuleRecord {
    std::string path;          // canonical path of the file
    void* base = nullptr;      // load address; null for data files
    void* library = nullptr;   // dlopen handle; null for data files and unreferenced modules
    bool data_file = false;    // opened for its resources only
    bool permanent = false;    // found by address or name: stays in the table
    bool attached = false;     // DllMain has seen DLL_PROCESS_ATTACH
    int references = 0;
    bool resources_read = false;
    std::vector<BYTE> resource_image;  // the .res bytes
    std::vector<resources::Resource> resources;
};

// Guards the table and every record in it; recursive because DllMain,
// called with it held, may ask for its own module.
std::recursive_mutex& TableMutex();
// The record behind a handle (null: the main executable), added for a
// module loaded by other means; null when the handle names no module.
// Call with TableMutex held.
ModuleRecord* RecordOf(HMODULE module);

}  // namespace kerf::platform::modules
