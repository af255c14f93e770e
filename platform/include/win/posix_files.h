// Our layer only: the file checks the engine makes on the names it hands
// to the media library, in their POSIX form. Names are bytes as the C
// library takes them (KERF_CP_MEDIA is the thread's code page, UTF-8 for
// the usual locales).
#pragma once

#include <sys/stat.h>

#define KERF_CP_MEDIA CP_THREAD_ACP

// True when both names lead to the same existing file (however named:
// symlinks, "./" prefixes, hard links).
inline bool kerf_SameFile(const char* a, const char* b) {
    struct stat sa, sb;
    if (!a || !b || stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// True when the name is a FIFO or a socket: opening one blocks or reads a
// stream that has no end.
inline bool kerf_IsPipeOrSocket(const char* name) {
    struct stat info;
    return stat(name, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

// True when the name is an existing file other than a regular one: a
// device (/dev/null), a folder, a FIFO. Such a file is never removed.
inline bool kerf_IsSpecialFile(const char* name) {
    struct stat info;
    return stat(name, &info) == 0 && !S_ISREG(info.st_mode);
}
