/*
 * Explains in words why a path cannot be read or written, with an empty string meaning no
 * objection was found. The checks use file status and access rights and never open the file.
 * Output names first go through ReadMediaFileName, so that the later tests work on the plain path
 * and not on a name with a protocol.
 */
#include "refusal_reason.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kerf_platform.h"
#include "media_file_name.h"

namespace kerfcut {

std::string RefusalReason(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so the answer concerns the link's target.
    if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return "it is a directory";
    // Opening a pipe would wait for a writer.
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) return "it is a pipe or a socket, not a file";
    if (access(path.c_str(), R_OK) != 0) return std::strerror(errno);
    return "";
}

namespace {

// What an existing output that is not a regular file is, and why a cut
// cannot go there; empty for a device, which is written in place.
std::string SpecialFileReason(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return "it is a directory";
    if (S_ISFIFO(st.st_mode))
        return "it is a pipe, not a file: a cut is written only to files, which its container "
               "may go back into";
    if (S_ISSOCK(st.st_mode)) return "it is a socket, not a file";
    return "";
}

std::string FolderOf(const std::string& path) {
#ifdef _WIN32
    const size_t slash = path.find_last_of("/\\");
#else
    const size_t slash = path.find_last_of('/');
#endif
    // The slash is kept so that "/clip.mp4" yields "/" and not an empty name; "clip.mp4" yields
    // ".".
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

}  // namespace

// The first objection wins, so the order decides the message: an output that is the input is
// reported as such before its type or access rights are looked at.
std::string OutputRefusalReason(const std::string& input, const std::string& output) {
    if (output.empty()) return "empty file name";
    const kerf::MediaFileName read = kerf::ReadMediaFileName(output);
    if (!read.IsLocalFile())
        return "it is not a local file name (it names the protocol '" + read.protocol + "')";
    const kerf::MediaFileName input_read = kerf::ReadMediaFileName(input);
    struct stat out_st;
    const bool exists = stat(read.path.c_str(), &out_st) == 0;
    // The platform's own test: Windows has no inode numbers.
    if (exists && input_read.IsLocalFile() &&
        kerf_SameFile(input_read.path.c_str(), read.path.c_str()))
        return "it is the input file";
    if (read.path.size() > kerf::kMaxFileNameBytes) return "file name too long";
    // Returns for every special file. A device therefore gets the empty answer here, without the
    // write and folder checks below.
    if (exists && !S_ISREG(out_st.st_mode)) return SpecialFileReason(out_st);
    if (exists && access(read.path.c_str(), W_OK) != 0)
        return std::string("it is a file that cannot be written (") + std::strerror(errno) +
               "), read-only perhaps";
    // Checked for existing files too, so a writable file in a folder that cannot be written is
    // still refused.
    const std::string folder = FolderOf(read.path);
    struct stat folder_st;
    if (stat(folder.c_str(), &folder_st) != 0 || access(folder.c_str(), W_OK) != 0)
        return "folder " + folder + ": " + std::strerror(errno);
    return "";
}

// False for a name that does not exist or names a protocol; true for directories as well as
// devices, pipes and sockets.
bool IsExistingSpecialFile(const std::string& output) {
    struct stat st;
    const kerf::MediaFileName read = kerf::ReadMediaFileName(output);
    return read.IsLocalFile() && stat(read.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

}  // namespace kerfcut
