#include "sample_fifo.h"
namespace kerf {
int32_t SampleFifo::Init(int32_t) { return -1; }
int32_t SampleFifo::Size() const { return 0; }
int32_t SampleFifo::Read(uint8_t*, int32_t) { return -1; }
void SampleFifo::Write(const uint8_t*, int32_t) {}
void SampleFifo::Drain(int32_t) {}
void SampleFifo::Free() {}
}  // namespace kerf
