# Toolchain file: 32-bit Windows (PE32, i386) with i686-w64-mingw32.
set(KERF_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
