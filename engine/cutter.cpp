// The cutter's end, and the file names it refuses to open or write.
#include "cutter.h"

#include "media_file_name.h"

namespace kerf {

Cutter::~Cutter() {
    StopWorker();
    ReleaseAll();
}

bool IsPipeOrSocket(const char* name) {
    const MediaFileName read = ReadMediaFileName(name);
    return read.IsLocalFile() && kerf_IsPipeOrSocket(read.path.c_str());
}

}  // namespace kerf
