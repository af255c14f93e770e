#include "cutter.h"
namespace kerf {
void CKerfmark::ReopenCodecs(int) {}
bool CKerfmark::ReencodeVideoPacket(AVPacket*) { return false; }
}  // namespace kerf
