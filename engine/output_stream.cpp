#include "output_stream.h"
namespace kerf {
int32_t SetupOutputStream(AVCodecContext*, AVCodecContext*, AVRational, bool) { return 0; }
}  // namespace kerf
