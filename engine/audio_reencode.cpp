#include "cutter.h"
namespace kerf {
bool CKerfmark::ReencodeAudioPacket(AVPacket*) { return true; }
}  // namespace kerf
