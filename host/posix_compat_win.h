// Windows build of the host: the few POSIX names host/ uses that the
// Windows C runtime lacks. windows/CMakeLists.txt includes this header
// ahead of every host/ source (-include), so the sources need no #if of
// their own. File names are UTF-8 throughout: kerfcut.exe's manifest makes
// UTF-8 the process's ANSI code page, which the runtime's narrow file
// functions use.
#pragma once

#if !defined(_WIN32)
#error "posix_compat_win.h belongs to the Windows build"
#endif

#include <signal.h>
#include <sys/types.h>
#include <sys/stat.h>

// The runtime's stat never reports a socket.
#ifndef S_ISSOCK
#define S_ISSOCK(mode) 0
#endif

// sigaction over the runtime's signal(), which behaves as SA_RESETHAND
// does (the handler goes back to the default before it runs) and never
// interrupts a call: the flags say what the runtime does anyway. SIGINT
// comes from Ctrl+C in a console (Ctrl+Break raises SIGBREAK).
#define SA_RESETHAND 0x1
#define SA_RESTART 0x2

typedef _sigset_t sigset_t;  // declared by <sys/types.h> only with _POSIX

struct sigaction {
    void (*sa_handler)(int);
    sigset_t sa_mask;
    int sa_flags;
};

inline int sigemptyset(sigset_t* set) {
    *set = 0;
    return 0;
}

inline int sigaction(int signal_number, const struct sigaction* action, struct sigaction*) {
    return signal(signal_number, action->sa_handler) == SIG_ERR ? -1 : 0;
}
