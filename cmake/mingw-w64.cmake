# Cross-building for Windows with Debian's mingw-w64 compilers. Included by
# i686-w64-mingw32.cmake and x86_64-w64-mingw32.cmake, which set
# KERF_MINGW_TRIPLE and CMAKE_SYSTEM_PROCESSOR.
# KERF_MINGW_POSIX_THREADS=ON picks Debian's compilers of the posix thread
# model (std::thread and std::mutex, on winpthreads) over the default ones.
set(CMAKE_SYSTEM_NAME Windows)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KERF_MINGW_POSIX_THREADS)
set(kerf_compiler_suffix "")
if(KERF_MINGW_POSIX_THREADS)
  set(kerf_compiler_suffix -posix)
endif()
set(CMAKE_C_COMPILER ${KERF_MINGW_TRIPLE}-gcc${kerf_compiler_suffix})
set(CMAKE_CXX_COMPILER ${KERF_MINGW_TRIPLE}-g++${kerf_compiler_suffix})
set(CMAKE_RC_COMPILER ${KERF_MINGW_TRIPLE}-windres)
set(KERF_WIDL ${KERF_MINGW_TRIPLE}-widl)

# Headers and libraries of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KERF_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
