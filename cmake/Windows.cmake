# The 32-bit Windows build: the program update-helper.exe on the Win32 twins
# of the platform layer, UNZIPLIB.DLL and unziplib-extract.exe, with the C++
# runtime beside them, the sample caller, and the tests that run under Wine.
# Included by the top-level CMakeLists.txt when the toolchain targets Windows.
#
# Not built here: Qt, ISA-L, libbz2, liblzma and libzstd (Debian has no mingw
# builds of them), the caller library (it hands over a Linux pidfd; the
# Windows sample caller inherits a process handle instead), the benchmarks
# and the fuzzers.

if(UH_SANITIZE OR UH_FUZZ OR UH_BENCH)
  message(FATAL_ERROR "The Windows build has no sanitizers, fuzzers or benchmarks: "
                      "UH_SANITIZE, UH_FUZZ and UH_BENCH are for the Linux build")
endif()

# Windows 7 and later: the file information calls by handle. windows.h
# without the rarely used parts and without its min and max macros, which
# would rename std::min and std::max.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
# Position-independent code means nothing for PE files.
set(CMAKE_POSITION_INDEPENDENT_CODE OFF)

# Programs and tests run under Wine, in a prefix of the build's own.
set(UH_WINEPREFIX "${CMAKE_BINARY_DIR}/wine" CACHE PATH "The Wine prefix that the programs and tests run in")
# The static libraries built from Debian's source packages (scripts/windows-deps/).
set(UH_WIN32_DEPS "${CMAKE_BINARY_DIR}/deps/i686-w64-mingw32" CACHE PATH "The libraries built for Windows from Debian's sources")
# The test suites take seconds: one that hangs under qemu is run once more.
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${PROJECT_SOURCE_DIR}/scripts/wine-run.sh;--prefix;${UH_WINEPREFIX};--timeout;120;--again-if-hung")

# The C++ runtime as DLLs beside UNZIPLIB.DLL and the programs: an exception
# that crosses the DLL (thrown by the caller's callback through the library)
# needs one unwinder and one C++ library on both sides; with static runtimes
# each module has its own, and such a throw ends in std::terminate. The
# posix thread model's libstdc++ needs winpthread.
set(UH_WIN32_RUNTIME_DLLS "")
foreach(dll libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(path "${path}" REALPATH)
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "The compiler's ${dll} is missing (scripts/setup.sh installs g++-mingw-w64-i686-posix)")
  endif()
  list(APPEND UH_WIN32_RUNTIME_DLLS "${path}")
endforeach()
set(runtime_copies "")
# A release's copies carry no symbols: libstdc++-6.dll shrinks from 21 MB to 2.
set(strip_copy "")
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  find_program(UH_MINGW_STRIP ${UH_MINGW_TRIPLE}-strip REQUIRED)
endif()
foreach(dll ${UH_WIN32_RUNTIME_DLLS})
  get_filename_component(name "${dll}" NAME)
  if(UH_MINGW_STRIP)
    set(strip_copy COMMAND ${UH_MINGW_STRIP} --strip-all ${CMAKE_BINARY_DIR}/${name})
  endif()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${name}
    COMMAND ${CMAKE_COMMAND} -E copy ${dll} ${CMAKE_BINARY_DIR}/${name}
    ${strip_copy}
    DEPENDS ${dll} VERBATIM)
  list(APPEND runtime_copies ${CMAKE_BINARY_DIR}/${name})
endforeach()
add_custom_target(win32_runtime ALL DEPENDS ${runtime_copies})

# zlib linked in statically: no zlib1.dll has to travel with the library.
set(ZLIB_USE_STATIC_LIBS ON)

add_subdirectory(src/archive/abi)
add_subdirectory(src/util)
add_subdirectory(src/platform)
add_subdirectory(src/unziplib)
add_subdirectory(src/archive)
add_subdirectory(src/verify)
add_subdirectory(src/app)
add_subdirectory(examples)
add_dependencies(unziplib-extract win32_runtime)
add_dependencies(update-helper unziplib win32_runtime)

# Every file we ship carries its manifest and version; the programs with a
# window carry the icon.
enable_language(RC)
include(${CMAKE_CURRENT_LIST_DIR}/WindowsResources.cmake)
uh_windows_resources(update-helper "Update Helper" ICON)
uh_windows_resources(unziplib "Update Helper unzip library")
uh_windows_resources(unziplib-extract "Update Helper archive extraction")
uh_windows_resources(sample-caller-win32 "Update Helper sample caller")
uh_windows_resources(sample-app-win32 "Update Helper sample application" ICON)

# Release files carry no symbols (a tenth of the size); a debug build keeps
# them.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  foreach(target update-helper unziplib unziplib-extract sample-caller-win32 sample-app-win32)
    target_link_options(${target} PRIVATE -s)
  endforeach()
endif()

if(UH_TESTS)
  enable_testing()
  # GoogleTest from Debian's sources, built with this compiler (the posix
  # thread model: the win32 one has no std::mutex). Its own sources are not
  # held to our warning options.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # (GoogleTest names its targets GTest::gtest and GTest::gtest_main itself.)
  foreach(lib gtest gtest_main)
    target_compile_options(${lib} PRIVATE -w)
  endforeach()
  # The archives of the Linux tests' real-tool and hostile tables are made
  # on this machine, by the tables' own sources built for it with its own
  # compiler (tests/archive-cases): the Windows tests run them under Wine.
  include(ExternalProject)
  set(host_build ${CMAKE_BINARY_DIR}/host-archive-cases)
  ExternalProject_Add(host_archive_cases
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/tests/archive-cases
    BINARY_DIR ${host_build}
    CMAKE_ARGS -DCMAKE_BUILD_TYPE=RelWithDebInfo
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${host_build}/unziplib-archive-cases)
  set(UH_HOST_ARCHIVE_CASES ${host_build}/unziplib-archive-cases)
  add_subdirectory(tests/win32)
endif()
