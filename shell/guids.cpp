// The component's fixed identifiers, shared with the type library and the
// registration; their values are in the hosts' header.
#define KERFMARKER_DEFINE_GUIDS
#include "kerfmarker.h"
