// How the media library's I/O layer reads a name: the protocol it names
// and, for the file protocol, the path that is opened. Checks on a name
// (is it the input? a pipe?) must look at that path, not at the name as
// given: "file:a.ts" opens a.ts.
#pragma once

#include <cstring>
#include <string>

namespace kerf {

// The longest file name a cut writes: the 1024-byte file name field, less
// its NUL.
constexpr size_t kMaxFileNameBytes = 1023;

struct MediaFileName {
    // The protocol the name reaches: "file" for a local file name, with or
    // without the "file:" prefix.
    std::string protocol;
    // For the file protocol, the path the file layer opens.
    std::string path;
    bool IsLocalFile() const { return protocol == "file"; }
};

// The media library's rules (avio's protocol lookup and its file
// protocol): a name is "scheme:rest" when it starts with letters, digits,
// '+', '-' or '.' up to a ':' ("subfile,,...:" too); otherwise, or for a
// Windows drive letter ("C:\x", "C:/x"), it is a plain file name. The file
// protocol opens the name with one "file:" prefix taken off.
inline MediaFileName ReadMediaFileName(const std::string& name) {
    static const char kSchemeChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";
    const size_t scheme_length = std::strspn(name.c_str(), kSchemeChars);
    const bool subfile = name.compare(0, 8, "subfile,") == 0 &&
                         name.find(':', scheme_length + 1) != std::string::npos;
    const bool drive_letter = name.size() >= 2 && name[1] == ':' &&
                              ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
    if ((name.size() <= scheme_length || name[scheme_length] != ':') && !subfile)
        return {"file", name};
    if (drive_letter) return {"file", name};
    if (subfile) return {"subfile", ""};
    std::string protocol = name.substr(0, scheme_length);
    if (protocol != "file") return {protocol, ""};
    return {protocol, name.substr(5)};
}

}  // namespace kerf
