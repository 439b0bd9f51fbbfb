# Dependencies of the Windows build (mingw-w64 cross build on Debian).
#
# - zlib comes from the mingw sysroot (libz-mingw-w64-dev).
# - Boost, CLI11, nlohmann_json and stb_image_write are used header-only. Debian's BoostConfig
#   describes the host, and putting /usr/include on the include path would let every other host
#   header into the cross build, so the build tree gets include folders that hold nothing but a
#   `boost` (`CLI`, ...) link into /usr/include (brevimo_linked_headers), and Boost::headers
#   (CLI11::CLI11, ...) points there.
# - qr-code-generator is compiled from Debian's source package, which scripts/setup fetches.
# - Tests run under Wine through tools/wine-run.sh, with a Wine prefix of their own in the build
#   tree.
find_package(Threads REQUIRED)
enable_language(RC)  # brevimo.exe's icon, version information and manifest (windres)
set(ZLIB_USE_STATIC_LIBS ON)  # libz.a, so that no zlib1.dll is needed
find_package(ZLIB REQUIRED)

# The imported target `target` for the headers in `folder` (a host folder): its include folder in
# the build tree holds nothing but `link`, a symbolic link to `folder`, so that no other host
# header enters the cross build.
function(brevimo_linked_headers target folder link)
  set(include ${CMAKE_BINARY_DIR}/${link}-include)
  file(MAKE_DIRECTORY ${include})
  file(CREATE_LINK ${folder} ${include}/${link} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${include})
endfunction()

set(BREVIMO_HOST_BOOST_DIR /usr/include/boost CACHE PATH "Boost headers (the boost folder itself)")
if(NOT EXISTS ${BREVIMO_HOST_BOOST_DIR}/version.hpp)
  message(FATAL_ERROR "No Boost headers in ${BREVIMO_HOST_BOOST_DIR}")
endif()
file(STRINGS ${BREVIMO_HOST_BOOST_DIR}/version.hpp boost_version_line
     REGEX "^#define BOOST_VERSION [0-9]+")
string(REGEX MATCH "[0-9]+$" boost_version "${boost_version_line}")
if(boost_version LESS 108100)
  message(FATAL_ERROR "Boost 1.81 or later needed, found ${boost_version}")
endif()
brevimo_linked_headers(Boost::headers ${BREVIMO_HOST_BOOST_DIR} boost)

# CLI11 is header-only too, and gets the same treatment.
set(BREVIMO_HOST_CLI11_DIR /usr/include/CLI CACHE PATH "CLI11 headers (the CLI folder itself)")
if(NOT EXISTS ${BREVIMO_HOST_CLI11_DIR}/CLI.hpp)
  message(FATAL_ERROR "No CLI11 headers in ${BREVIMO_HOST_CLI11_DIR}")
endif()
brevimo_linked_headers(CLI11::CLI11 ${BREVIMO_HOST_CLI11_DIR} CLI)

# nlohmann_json likewise.
set(BREVIMO_HOST_JSON_DIR /usr/include/nlohmann CACHE PATH "nlohmann_json headers (the folder)")
if(NOT EXISTS ${BREVIMO_HOST_JSON_DIR}/json.hpp)
  message(FATAL_ERROR "No nlohmann_json headers in ${BREVIMO_HOST_JSON_DIR}")
endif()
brevimo_linked_headers(nlohmann_json::nlohmann_json ${BREVIMO_HOST_JSON_DIR} nlohmann)

if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${PROJECT_SOURCE_DIR}/tools/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix)
endif()

# qr-code-generator: compiled here from Debian's source package, which scripts/setup fetches into
# build/sources; its header is reached as <qrcodegen/qrcodegen.hpp>, as Debian's -dev package
# installs it, through a folder holding only a `qrcodegen` link.
set(BREVIMO_QRCODEGEN_SOURCE_DIR ${PROJECT_SOURCE_DIR}/build/sources/qr-code-generator/cpp
    CACHE PATH "qr-code-generator's C++ source folder (scripts/setup fetches it)")
if(NOT EXISTS ${BREVIMO_QRCODEGEN_SOURCE_DIR}/qrcodegen.cpp)
  message(FATAL_ERROR "No qr-code-generator source in ${BREVIMO_QRCODEGEN_SOURCE_DIR}: "
                      "run scripts/setup, which fetches it")
endif()
brevimo_linked_headers(brevimo_qrcodegen_headers ${BREVIMO_QRCODEGEN_SOURCE_DIR} qrcodegen)
add_library(brevimo_qrcodegen STATIC ${BREVIMO_QRCODEGEN_SOURCE_DIR}/qrcodegen.cpp)
target_link_libraries(brevimo_qrcodegen PUBLIC brevimo_qrcodegen_headers)
add_library(QrCodeGen::QrCodeGen ALIAS brevimo_qrcodegen)

# stb_image_write (libstb-dev) is header-only too.
set(BREVIMO_HOST_STB_DIR /usr/include/stb CACHE PATH "stb headers (the stb folder itself)")
if(NOT EXISTS ${BREVIMO_HOST_STB_DIR}/stb_image_write.h)
  message(FATAL_ERROR "No stb_image_write.h in ${BREVIMO_HOST_STB_DIR}")
endif()
brevimo_linked_headers(Stb::ImageWrite ${BREVIMO_HOST_STB_DIR} stb)
