# Fails when a Windows program imports a DLL that Windows itself does not bring.
#   cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DPROGRAMS="a.exe|b.exe" -P check-windows-imports.cmake
# The programs link libgcc, libstdc++ and winpthread statically; a libstdc++-6.dll,
# libgcc_s_seh-1.dll, libwinpthread-1.dll or zlib1.dll here means a library slipped in as a DLL.
cmake_minimum_required(VERSION 3.25)

set(allowed
  advapi32.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll gdi32.dll kernel32.dll
  msvcrt.dll mswsock.dll ntdll.dll ole32.dll oleaut32.dll secur32.dll shell32.dll shlwapi.dll
  ucrtbase.dll user32.dll userenv.dll uxtheme.dll version.dll winhttp.dll winmm.dll ws2_32.dll)
set(allowed_patterns "^api-ms-win-")

string(REPLACE "|" ";" PROGRAMS "${PROGRAMS}")
if(NOT PROGRAMS)
  message(FATAL_ERROR "No programs to check")
endif()
set(failed FALSE)
foreach(program IN LISTS PROGRAMS)
  execute_process(COMMAND ${OBJDUMP} -p ${program}
                  OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(SEND_ERROR "${OBJDUMP} failed on ${program}: ${err}")
    set(failed TRUE)
    continue()
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${dump}")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^DLL Name: *" "" name "${line}")
    string(STRIP "${name}" name)
    list(APPEND names ${name})
    string(TOLOWER "${name}" lower)
    if(lower IN_LIST allowed OR lower MATCHES "${allowed_patterns}")
      continue()
    endif()
    message(SEND_ERROR "${program} imports ${name}, which Windows does not bring")
    set(failed TRUE)
  endforeach()
  if(NOT names)
    message(SEND_ERROR "No imports found in ${program}: is it a PE file?")
    set(failed TRUE)
  endif()
  get_filename_component(short ${program} NAME)
  string(REPLACE ";" ", " names "${names}")
  message(STATUS "${short}: ${names}")
endforeach()
if(failed)
  message(FATAL_ERROR "Programs import DLLs outside the system set")
endif()
