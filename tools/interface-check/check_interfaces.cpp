// kerfmarker.h's C++ face and identifiers against the IDL, run by the build
// (the C face is checked by check_c_face.c). The methods' types are
// compared when this compiles; each method's slot and each identifier when
// it runs: a virtual method's slot is known only to the compiler's member
// pointers, and the identifiers are constants of a struct type.
#include <cstdio>
#include <cstring>
#include <type_traits>

#define KERFMARKER_DEFINE_GUIDS
#include "kerfmarker.h"
#include "interface_methods.h"

// widl's declarations, in a namespace of their own. Its forward
// declarations are left out: "typedef struct IKerfmark IKerfmark" would
// name kerfmarker.h's IKerfmark, found by lookup.
#define __IKerfmark_FWD_DEFINED__
#define __IKerfmarkRunReport_FWD_DEFINED__
#define __IDeleteInterval_FWD_DEFINED__
namespace idl {
// The identifiers get names of their own too: widl declares them in an
// extern "C" block, where a namespace does not keep the names apart.
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    static constexpr GUID name##_in_idl = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}};
#include "kerfmarker_idl.h"
#undef DEFINE_GUID
}  // namespace idl

namespace {

// A method's type without the class it belongs to.
template <class Method>
struct Unbound;
template <class Class, class Result, class... Args>
struct Unbound<Result (Class::*)(Args...)> {
    using type = Result(Args...);
};

#define SAME_TYPE(interface_name, method)                                               \
    static_assert(std::is_same_v<Unbound<decltype(&::interface_name::method)>::type,     \
                                 Unbound<decltype(&idl::interface_name::method)>::type>, \
                  #interface_name "::" #method ": the type differs from the IDL's");
KERF_IKERFMARK_METHODS(SAME_TYPE)
KERF_IKERFMARKRUNREPORT_METHODS(SAME_TYPE)
KERF_IDELETEINTERVAL_METHODS(SAME_TYPE)
#define SAME_RESERVED_TYPE(index, method) SAME_TYPE(IDeleteInterval, method)
KERF_IDELETEINTERVAL_RESERVED(SAME_RESERVED_TYPE)

int failures = 0;

void Fail(const char* what) {
    std::fprintf(stderr, "kerfmarker.h differs from kerfmarker.idl: %s\n", what);
    ++failures;
}

// Pointers to virtual methods of classes with the same bases are equal in
// their bytes exactly when the methods have the same slot.
template <class Ours, class Idl>
void CheckSlot(Ours ours, Idl idl, const char* what) {
    static_assert(sizeof ours == sizeof idl);
    if (std::memcmp(&ours, &idl, sizeof ours) != 0) Fail(what);
}

void CheckGuid(const GUID& ours, const GUID& idl, const char* what) {
    if (std::memcmp(&ours, &idl, sizeof ours) != 0) Fail(what);
}

}  // namespace

int main() {
#define SAME_SLOT(interface_name, method) \
    CheckSlot(&::interface_name::method, &idl::interface_name::method, \
              #interface_name "::" #method " is in another slot");
    KERF_IKERFMARK_METHODS(SAME_SLOT)
    KERF_IKERFMARKRUNREPORT_METHODS(SAME_SLOT)
    KERF_IDELETEINTERVAL_METHODS(SAME_SLOT)
#define SAME_RESERVED_SLOT(index, method) SAME_SLOT(IDeleteInterval, method)
    KERF_IDELETEINTERVAL_RESERVED(SAME_RESERVED_SLOT)

#define SAME_GUID(name) CheckGuid(::name, idl::name##_in_idl, #name " has another value");
    SAME_GUID(IID_IKerfmark)
    SAME_GUID(IID_IKerfmarkRunReport)
    SAME_GUID(IID_IDeleteInterval)
    SAME_GUID(CLSID_CKerfmark)
    SAME_GUID(LIBID_Kerfmarker)
    return failures == 0 ? 0 : 1;
}
