# The IDL compiler and what it needs, for every build that compiles
# resources/*.idl: the Linux build (the module's type library, the test
# type libraries, the interface check) and the Windows cross-build.
#
# widl needs the standard OLE type library for importlib("stdole2.tlb");
# Debian ships it with Wine's runtime (package libwine). Either
# architecture's copy serves: widl reads only the names it imports, and the
# library it writes is the same with either.

# kerf_find_widl(): sets KERF_WIDL (unless a toolchain file set it) and
# KERF_STDOLE2_DIR, or stops with the package to install.
function(kerf_find_widl)
  if(NOT KERF_WIDL)
    find_program(KERF_WIDL NAMES x86_64-w64-mingw32-widl widl)
    if(NOT KERF_WIDL)
      message(FATAL_ERROR "x86_64-w64-mingw32-widl not found (package mingw-w64-tools)")
    endif()
  endif()
  find_path(KERF_STDOLE2_DIR stdole2.tlb
            PATHS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/i386-linux-gnu/wine/i386-windows
                  /usr/lib/wine/x86_64-windows /usr/lib/wine/i386-windows
            NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT KERF_STDOLE2_DIR)
    message(FATAL_ERROR "stdole2.tlb not found (package libwine); set KERF_STDOLE2_DIR to its folder")
  endif()
  set(KERF_WIDL "${KERF_WIDL}" PARENT_SCOPE)
endfunction()

# kerf_widl(<out-file> <idl-file> <kind>) with kind one of:
#   win32, win64  a type library described for that system kind;
#   header        the C/C++ header of the IDL's interfaces.
# Imported IDL files are found in resources/, beside the component's own.
function(kerf_widl out_file idl_file kind)
  kerf_find_widl()
  set(resources ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../resources)
  get_filename_component(resources "${resources}" ABSOLUTE)
  if(kind STREQUAL "header")
    set(mode -h)
    set(what "the header")
  elseif(kind MATCHES "^win(32|64)$")
    set(mode -t --${kind})
    set(what "the ${kind} type library")
  else()
    message(FATAL_ERROR "kerf_widl: kind must be win32, win64 or header, not '${kind}'")
  endif()
  get_filename_component(out_name "${out_file}" NAME)
  add_custom_command(
    OUTPUT ${out_file}
    COMMAND ${KERF_WIDL} ${mode} -I ${resources} -L ${KERF_STDOLE2_DIR} -o ${out_file} ${idl_file}
    DEPENDS ${idl_file} ${resources}/automation_base.idl
    COMMENT "Compiling ${what} ${out_name}"
    VERBATIM)
endfunction()

# kerf_widl_typelibs(<out-var> <idl-file> <out-stem>): the type library for
# both system kinds, <out-stem>_win32.tlb and <out-stem>_win64.tlb; their
# paths go in <out-var>.
function(kerf_widl_typelibs out_var idl_file out_stem)
  set(outputs)
  foreach(syskind win32 win64)
    kerf_widl(${out_stem}_${syskind}.tlb ${idl_file} ${syskind})
    list(APPEND outputs ${out_stem}_${syskind}.tlb)
  endforeach()
  set(${out_var} ${outputs} PARENT_SCOPE)
endfunction()
