// The file names the cutter refuses to open or write.
#include "cutter.h"

#include "media_file_name.h"

namespace kerf {

bool IsPipeOrSocket(const char* name) {
    const MediaFileName read = ReadMediaFileName(name);
    return read.IsLocalFile() && kerf_IsPipeOrSocket(read.path.c_str());
}

}  // namespace kerf
