// Modules (dlopen'ed shared objects) and the resources embedded in them.
//
// An HMODULE is a handle of this layer, not a load address. Loading the
// same file twice gives the same handle with a second reference; the last
// FreeLibrary unloads it. A loaded module that exports "DllMain" is called
// with DLL_PROCESS_ATTACH after loading (a FALSE answer fails the load with
// ERROR_DLL_INIT_FAILED) and with DLL_PROCESS_DETACH before unloading.
//
// Resources: a module's resources are a 32-bit Windows .res file (as
// "windres -O res" writes it), embedded verbatim in an ELF section named
// ".kerf_rsrc" (platform/cmake/EmbedResources.cmake does this at build
// time). They are read from the module's file, so they are there for
// LOAD_LIBRARY_AS_DATAFILE handles and loaded modules alike. A file that is
// itself a .res file serves as a data-file module too.
#pragma once

#include "win/kernel.h"
#include "win/oleauto.h"

#define MAKEINTRESOURCEA(i) ((LPSTR)(ULONG_PTR)(WORD)(i))
#define MAKEINTRESOURCEW(i) ((LPWSTR)(ULONG_PTR)(WORD)(i))
#define MAKEINTRESOURCE MAKEINTRESOURCEA
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)

#define RT_CURSOR MAKEINTRESOURCE(1)
#define RT_BITMAP MAKEINTRESOURCE(2)
#define RT_ICON MAKEINTRESOURCE(3)
#define RT_MENU MAKEINTRESOURCE(4)
#define RT_DIALOG MAKEINTRESOURCE(5)
#define RT_STRING MAKEINTRESOURCE(6)
#define RT_RCDATA MAKEINTRESOURCE(10)
#define RT_GROUP_CURSOR MAKEINTRESOURCE(12)
#define RT_GROUP_ICON MAKEINTRESOURCE(14)
#define RT_VERSION MAKEINTRESOURCE(16)
#define RT_MANIFEST MAKEINTRESOURCE(24)

// LoadLibraryEx flags. LOAD_LIBRARY_AS_DATAFILE (and the image-resource
// variants) only open the file for its resources and run none of its
// code; DONT_RESOLVE_DLL_REFERENCES loads without calling DllMain.
#define DONT_RESOLVE_DLL_REFERENCES 0x00000001
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
#define LOAD_IGNORE_CODE_AUTHZ_LEVEL 0x00000010
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020
#define LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE 0x00000040

#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_DLL_INIT_FAILED 1114L
#define ERROR_RESOURCE_LANG_NOT_FOUND 1815L

KERF_BEGIN_DECLS
// A name with a '/' is a path; a bare name is searched as dlopen does.
HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName);
HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
BOOL WINAPI FreeLibrary(HMODULE hLibModule);
// Only symbols defined in the module itself; by name only (no ordinals).
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// Null name: the main executable. Otherwise a module already loaded by
// LoadLibrary, matched by full path or by file name, without a reference.
HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);
// Null hModule: the main executable. Returns the length without the
// terminator; a buffer that is too small receives nSize-1 characters and a
// terminator, and the call returns nSize with ERROR_INSUFFICIENT_BUFFER.
DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

// Names and types are MAKEINTRESOURCE ids, "#123" or strings compared
// without regard to case. FindResource prefers the neutral language, then
// US English, then any language; FindResourceEx wants the given language
// (then its primary language, then neutral).
HRSRC WINAPI FindResourceA(HMODULE hModule, LPCSTR lpName, LPCSTR lpType);
HRSRC WINAPI FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
HRSRC WINAPI FindResourceExA(HMODULE hModule, LPCSTR lpType, LPCSTR lpName, WORD wLanguage);
HRSRC WINAPI FindResourceExW(HMODULE hModule, LPCWSTR lpType, LPCWSTR lpName, WORD wLanguage);
// The data stays valid until the module's last FreeLibrary.
HGLOBAL WINAPI LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID WINAPI LockResource(HGLOBAL hResData);
DWORD WINAPI SizeofResource(HMODULE hModule, HRSRC hResInfo);
BOOL WINAPI FreeResource(HGLOBAL hResData);
KERF_END_DECLS

// ---- Layer extensions (not platform names) ----
KERF_BEGIN_DECLS
// The module whose code or data contains `address` (the main executable
// included), without adding a reference; null when no loaded object holds
// it. This is how a shared object learns its own HMODULE and path:
//     GetModuleFileNameA(kerf_ModuleOfAddress((const void*)&SomeFunction), ...)
HMODULE kerf_ModuleOfAddress(const void* address);
KERF_END_DECLS
