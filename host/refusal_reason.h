// What only a host can tell about a file the component refuses or cannot
// write: the component reports why a media file cannot be cut (its error
// information); kerfcut adds what the file system says about the name.
#pragma once

#include <string>

namespace kerfcut {

// Why the local file at `path` cannot be read as an input at all, as one
// sentence without a full stop ("it is a directory", "it is a pipe or a
// socket, not a file", "No such file or directory"); empty when the file
// system speaks not against it (the component then says why it refuses).
std::string RefusalReason(const std::string& path);

// Why `output` cannot be written as the output of a cut of `input`, as one
// sentence without a full stop ("it is a directory", "it is the input
// file", "it is a pipe, not a file: ..."); empty when nothing speaks
// against it. Names are read as the media library reads them ("file:a.ts"
// is a.ts; "pipe:1" is no local file).
std::string OutputRefusalReason(const std::string& input, const std::string& output);

// True when `output` names an existing file other than a regular one (a
// device such as /dev/null): it is written in place, and its name says
// nothing about the container.
bool IsExistingSpecialFile(const std::string& output);

}  // namespace kerfcut
