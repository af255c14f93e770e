// The registrar script: a small language that describes registry keys and
// values, used for the module's self-registration.
//
//     HKCR
//     {
//         NoRemove CLSID
//         {
//             ForceRemove '%CLSID%' = s 'Friendly name'
//             {
//                 InprocServer32 = s '%MODULE%'
//                 {
//                     val ThreadingModel = s 'apartment'
//                 }
//             }
//         }
//     }
//
// Root blocks: HKCR, HKCU, HKLM, HKU or their long HKEY_ names. A key entry
// is an optional flag (NoRemove, ForceRemove, Delete), a name, an optional
// default value "= type data" and an optional body in braces holding named
// values ("val Name = type data") and subkeys. Types: s (REG_SZ), e
// (REG_EXPAND_SZ), d (REG_DWORD, decimal or 0x hex), b (REG_BINARY, hex
// digit pairs). Names and data are bare words or quoted with ' (a doubled
// '' stands for one quote). Keywords and markers are matched without
// regard to case; %NAME% is replaced by the marker's value and %% stands
// for one percent sign.
//
// Registering opens or creates every key, rebuilds ForceRemove keys from
// nothing, deletes Delete keys and writes every value. Unregistering
// deletes the named values, then each key with everything below it, except
// NoRemove keys, which stay; keys and values already missing are skipped
// with everything below them.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "kerf_platform.h"

namespace kerf {

// Marker names (without the percent signs) and their values.
typedef std::vector<std::pair<std::string, std::string>> Replacements;

// Checks the whole script first: text that does not parse, an unknown
// marker or nesting deeper than 64 levels give DISP_E_EXCEPTION before any
// registry change. A failing registry call stops the run with its error as
// an HRESULT; what was done before stays done.
HRESULT RunRegistrarScript(const char* text, size_t length, bool do_register,
                           const Replacements& replacements);

}  // namespace kerf
