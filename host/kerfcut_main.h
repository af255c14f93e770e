// kerfcut's program. The system's entry point calls it: main on Linux
// (main.cpp), wmain on Windows (main_win.cpp), which hands on the
// arguments as UTF-8.
#pragma once

namespace kerfcut {

int Main(int argc, char** argv);

}  // namespace kerfcut
