// The class table and the class object (class factory) that creates
// cutter objects, alone or inside an aggregate.
#pragma once

#include <atomic>

#include "kerf_platform.h"

namespace kerf {

// Creates an instance for riid; with an outer object riid is IID_IUnknown.
typedef HRESULT (*InstanceCreator)(IUnknown* outer, REFIID riid, void** ppv);
// Creates a class object that calls `creator`, answering riid.
typedef HRESULT (*ClassObjectCreator)(InstanceCreator creator, REFIID riid, void** ppv);

struct ClassEntry {
    const CLSID* clsid;
    ClassObjectCreator create_class_object;
    InstanceCreator create_instance;
    // Null until first requested; then holds the class table's own
    // reference for the life of the module.
    std::atomic<IUnknown*> class_object;
};

// The class object of the table's one entry, built on first request under
// the class-object lock. Returns CLASS_E_CLASSNOTAVAILABLE for any other
// CLSID.
HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

// The creators of CKerfmark's class table entry.
HRESULT CreateClassFactory(InstanceCreator creator, REFIID riid, void** ppv);
HRESULT CreateCutterInstance(IUnknown* outer, REFIID riid, void** ppv);

}  // namespace kerf
