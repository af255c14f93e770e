# Toolchain file: 64-bit Windows (PE32+, x86-64) with x86_64-w64-mingw32.
set(KERF_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
