/* kerfmarker.h's C face against the IDL: every method in the same slot of
 * the same table, with the same type, and no slot more or less. Compiled
 * only; a difference stops the build.
 *
 * widl's declarations are renamed idl_* so that both tables can be
 * compared, but its This parameters are made to name kerfmarker.h's own
 * interface types, so that the slots' function types can be compared as
 * they are. */
#include <stddef.h>

#include "kerfmarker.h"
#include "interface_methods.h"

typedef IKerfmark idl_IKerfmark;
typedef IKerfmarkRunReport idl_IKerfmarkRunReport;
typedef IDeleteInterval idl_IDeleteInterval;
#define __IKerfmark_FWD_DEFINED__
#define __IKerfmarkRunReport_FWD_DEFINED__
#define __IDeleteInterval_FWD_DEFINED__
#define IKerfmark idl_IKerfmark
#define IKerfmarkVtbl idl_IKerfmarkVtbl
#define IKerfmarkRunReport idl_IKerfmarkRunReport
#define IKerfmarkRunReportVtbl idl_IKerfmarkRunReportVtbl
#define IDeleteInterval idl_IDeleteInterval
#define IDeleteIntervalVtbl idl_IDeleteIntervalVtbl
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)
#include "kerfmarker_idl.h"
#undef IKerfmark
#undef IKerfmarkVtbl
#undef IKerfmarkRunReport
#undef IKerfmarkRunReportVtbl
#undef IDeleteInterval
#undef IDeleteIntervalVtbl

#define SLOT_TYPE(table, slot) __typeof__(((table*)0)->slot)
#define SAME_SLOT(ours, idl, idl_slot)                                                  \
    _Static_assert(offsetof(ours##Vtbl, idl_slot) == offsetof(idl_##ours##Vtbl, idl_slot), \
                   #ours "::" #idl_slot ": the slot differs from the IDL's");            \
    _Static_assert(__builtin_types_compatible_p(SLOT_TYPE(ours##Vtbl, idl_slot),          \
                                                SLOT_TYPE(idl_##ours##Vtbl, idl_slot)),   \
                   #ours "::" #idl_slot ": the type differs from the IDL's");
#define SAME_METHOD(interface_name, method) SAME_SLOT(interface_name, interface_name, method)
#define SAME_TABLE_SIZE(interface_name)                                              \
    _Static_assert(sizeof(interface_name##Vtbl) == sizeof(idl_##interface_name##Vtbl), \
                   #interface_name ": the number of slots differs from the IDL's");

KERF_IKERFMARK_METHODS(SAME_METHOD)
SAME_TABLE_SIZE(IKerfmark)
KERF_IKERFMARKRUNREPORT_METHODS(SAME_METHOD)
SAME_TABLE_SIZE(IKerfmarkRunReport)
KERF_IDELETEINTERVAL_METHODS(SAME_METHOD)
SAME_TABLE_SIZE(IDeleteInterval)

#define SAME_RESERVED(index, idl_slot)                                                  \
    _Static_assert(offsetof(IDeleteIntervalVtbl, Reserved[index]) ==                     \
                       offsetof(idl_IDeleteIntervalVtbl, idl_slot),                      \
                   "IDeleteInterval::" #idl_slot ": the slot differs from the IDL's");   \
    _Static_assert(__builtin_types_compatible_p(SLOT_TYPE(IDeleteIntervalVtbl, Reserved[index]), \
                                                SLOT_TYPE(idl_IDeleteIntervalVtbl, idl_slot)), \
                   "IDeleteInterval::" #idl_slot ": the type differs from the IDL's");
KERF_IDELETEINTERVAL_RESERVED(SAME_RESERVED)
