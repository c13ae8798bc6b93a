# Links every executable of a Windows build against the sinf that msvcrt.dll exports, in place
# of mingw-w64's own (libmingwex: the x87 fsin instruction, several times slower). Included
# right after project(velmora) by the mingw-w64 toolchain files.
#
# libmsvcrt.a lists sinf as data only (__imp_sinf), so neither -lmsvcrt nor a dllimport
# declaration reaches it; an import library of its own, made here from a three-line .def, does.
# It goes into the standard libraries, which come after every target's own libraries (the
# core's static library calls sinf too) and before the compiler's defaults (-lmingwex).
find_program(VELMORA_DLLTOOL x86_64-w64-mingw32-dlltool REQUIRED)
set(velmora_sinf_dir ${CMAKE_BINARY_DIR}/msvcrt_sinf)
file(MAKE_DIRECTORY ${velmora_sinf_dir})
file(WRITE ${velmora_sinf_dir}/msvcrt_sinf.def "LIBRARY msvcrt.dll\nEXPORTS\nsinf\n")
execute_process(
  COMMAND ${VELMORA_DLLTOOL} --input-def ${velmora_sinf_dir}/msvcrt_sinf.def
          --output-lib ${velmora_sinf_dir}/libmsvcrt_sinf.a
  RESULT_VARIABLE velmora_dlltool_status
  ERROR_VARIABLE velmora_dlltool_error)
if(NOT velmora_dlltool_status EQUAL 0)
  message(FATAL_ERROR "x86_64-w64-mingw32-dlltool failed (${velmora_dlltool_status}): ${velmora_dlltool_error}")
endif()
set(VELMORA_MSVCRT_SINF_LIBRARY ${velmora_sinf_dir}/libmsvcrt_sinf.a)
string(APPEND CMAKE_C_STANDARD_LIBRARIES " \"${VELMORA_MSVCRT_SINF_LIBRARY}\"")
string(APPEND CMAKE_CXX_STANDARD_LIBRARIES " \"${VELMORA_MSVCRT_SINF_LIBRARY}\"")
