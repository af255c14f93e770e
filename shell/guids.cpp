// The component's fixed identifiers, shared with the type library and the
// registration.
#include "kerfmark_interfaces.h"

extern "C" {
// {AC9E61C3-134C-4479-83B9-DB12FBE8A69B}
const CLSID CLSID_CKerfmark = {0xAC9E61C3, 0x134C, 0x4479,
                               {0x83, 0xB9, 0xDB, 0x12, 0xFB, 0xE8, 0xA6, 0x9B}};
// {72B444B0-3554-4024-9FFF-EBF59F556443}
const IID IID_IKerfmark = {0x72B444B0, 0x3554, 0x4024,
                           {0x9F, 0xFF, 0xEB, 0xF5, 0x9F, 0x55, 0x64, 0x43}};
// {37B9558A-888D-4B50-ACBD-560A862553B9}, also the application identifier.
const GUID LIBID_Kerfmarker = {0x37B9558A, 0x888D, 0x4B50,
                               {0xAC, 0xBD, 0x56, 0x0A, 0x86, 0x25, 0x53, 0xB9}};
// {3CF6BD67-95E7-4776-9F53-D9671F6D53BA}
const IID IID_IDeleteInterval = {0x3CF6BD67, 0x95E7, 0x4776,
                                 {0x9F, 0x53, 0xD9, 0x67, 0x1F, 0x6D, 0x53, 0xBA}};
}
