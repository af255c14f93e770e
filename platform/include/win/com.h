// COM base interfaces and apartment calls. In C++ interfaces are classes
// with pure virtual methods and no virtual destructor, so their tables have
// exactly the platform's slot order; in C they are structs whose lpVtbl
// points at a table of the same slots, each taking the object first
// (KERF_<INTERFACE>_METHODS(I) lists a base interface's slots for the
// tables of interfaces derived from it).
#pragma once

#include "win/types.h"

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;
typedef LONG DISPID;
typedef DISPID MEMBERID;

typedef struct ITypeInfo ITypeInfo;
typedef struct ITypeLib ITypeLib;
struct tagDISPPARAMS;
struct tagVARIANT;
struct tagEXCEPINFO;

KERF_BEGIN_DECLS
extern const IID IID_IUnknown;
extern const IID IID_IClassFactory;
extern const IID IID_IDispatch;
extern const IID IID_IProvideClassInfo;
extern const IID IID_IProvideClassInfo2;
extern const IID IID_ISupportErrorInfo;
extern const IID IID_ITypeInfo;
extern const IID IID_ITypeInfo2;
extern const IID IID_ITypeLib;
extern const IID IID_IMarshal;
extern const GUID GUID_NULL;
KERF_END_DECLS
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL

typedef struct IUnknown IUnknown;
typedef struct IClassFactory IClassFactory;
typedef struct IDispatch IDispatch;
typedef struct IProvideClassInfo IProvideClassInfo;
typedef IUnknown* LPUNKNOWN;
typedef IDispatch* LPDISPATCH;

#ifdef __cplusplus
struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;
};

struct IClassFactory : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                                     void** ppvObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) = 0;
};

struct IDispatch : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid,
                                                  ITypeInfo** ppTInfo) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames,
                                                    UINT cNames, LCID lcid,
                                                    DISPID* rgDispId) = 0;
    virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid,
                                             WORD wFlags, tagDISPPARAMS* pDispParams,
                                             tagVARIANT* pVarResult, tagEXCEPINFO* pExcepInfo,
                                             UINT* puArgErr) = 0;
};

struct IProvideClassInfo : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** ppTI) = 0;
};
#else
#define KERF_IUNKNOWN_METHODS(I) \
    HRESULT(STDMETHODCALLTYPE* QueryInterface)(I* This, REFIID riid, void** ppvObject); \
    ULONG(STDMETHODCALLTYPE* AddRef)(I* This); \
    ULONG(STDMETHODCALLTYPE* Release)(I* This);
typedef struct IUnknownVtbl {
    KERF_IUNKNOWN_METHODS(IUnknown)
} IUnknownVtbl;
struct IUnknown {
    const IUnknownVtbl* lpVtbl;
};

typedef struct IClassFactoryVtbl {
    KERF_IUNKNOWN_METHODS(IClassFactory)
    HRESULT(STDMETHODCALLTYPE* CreateInstance)(IClassFactory* This, IUnknown* pUnkOuter,
                                               REFIID riid, void** ppvObject);
    HRESULT(STDMETHODCALLTYPE* LockServer)(IClassFactory* This, BOOL fLock);
} IClassFactoryVtbl;
struct IClassFactory {
    const IClassFactoryVtbl* lpVtbl;
};

#define KERF_IDISPATCH_METHODS(I) \
    HRESULT(STDMETHODCALLTYPE* GetTypeInfoCount)(I* This, UINT* pctinfo); \
    HRESULT(STDMETHODCALLTYPE* GetTypeInfo)(I* This, UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo); \
    HRESULT(STDMETHODCALLTYPE* GetIDsOfNames)(I* This, REFIID riid, LPOLESTR* rgszNames, \
                                              UINT cNames, LCID lcid, DISPID* rgDispId); \
    HRESULT(STDMETHODCALLTYPE* Invoke)(I* This, DISPID dispIdMember, REFIID riid, LCID lcid, \
                                       WORD wFlags, struct tagDISPPARAMS* pDispParams, \
                                       struct tagVARIANT* pVarResult, \
                                       struct tagEXCEPINFO* pExcepInfo, UINT* puArgErr);
typedef struct IDispatchVtbl {
    KERF_IUNKNOWN_METHODS(IDispatch)
    KERF_IDISPATCH_METHODS(IDispatch)
} IDispatchVtbl;
struct IDispatch {
    const IDispatchVtbl* lpVtbl;
};

typedef struct IProvideClassInfoVtbl {
    KERF_IUNKNOWN_METHODS(IProvideClassInfo)
    HRESULT(STDMETHODCALLTYPE* GetClassInfo)(IProvideClassInfo* This, ITypeInfo** ppTI);
} IProvideClassInfoVtbl;
struct IProvideClassInfo {
    const IProvideClassInfoVtbl* lpVtbl;
};
#endif

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)

KERF_BEGIN_DECLS
// Apartments: each thread counts its own initialisations.
HRESULT WINAPI CoInitialize(LPVOID reserved);
void WINAPI CoUninitialize(void);
KERF_END_DECLS

// ---- Task memory, GUID strings and in-process class loading ----
typedef struct COSERVERINFO COSERVERINFO;

KERF_BEGIN_DECLS
LPVOID WINAPI CoTaskMemAlloc(SIZE_T cb);
LPVOID WINAPI CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void WINAPI CoTaskMemFree(LPVOID pv);

// Registry form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
// StringFromGUID2 returns the characters written with the terminator (39),
// or 0 when cchMax is too small. StringFromCLSID/IID allocate with
// CoTaskMemAlloc.
int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
HRESULT WINAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);
HRESULT WINAPI StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// Braced form in either case. CLSIDFromString takes a ProgID as well
// (CO_E_CLASSSTRING when neither); IIDFromString gives E_INVALIDARG. A null
// string yields GUID_NULL.
HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
HRESULT WINAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid);
// HKEY_CLASSES_ROOT\<ProgID>\CLSID, following <ProgID>\CurVer when the
// ProgID has no CLSID of its own. CO_E_CLASSSTRING when not registered.
HRESULT WINAPI CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);
// HKEY_CLASSES_ROOT\CLSID\{clsid}\ProgID; REGDB_E_CLASSNOTREG when absent.
HRESULT WINAPI ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID);

// In-process servers only: HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32
// names the module, which is loaded once per process and asked through its
// DllGetClassObject export. The calling thread must have called
// CoInitialize (CO_E_NOTINITIALIZED otherwise). There is no marshalling:
// ThreadingModel is not looked at.
HRESULT WINAPI CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo,
                                REFIID riid, LPVOID* ppv);
HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                REFIID riid, LPVOID* ppv);
// Unloads every module loaded by CoGetClassObject whose DllCanUnloadNow
// answers S_OK.
void WINAPI CoFreeUnusedLibraries(void);
KERF_END_DECLS
