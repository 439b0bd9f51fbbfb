# Dependencies of the Windows build (mingw-w64 cross build on Debian).
#
# - zlib comes from the mingw sysroot (libz-mingw-w64-dev).
# - Boost and CLI11 are used header-only. Debian's BoostConfig describes the host, and putting
#   /usr/include on the include path would let every other host header into the cross build, so
#   the build tree gets include folders that hold nothing but a `boost` (`CLI`) link into
#   /usr/include, and Boost::headers (CLI11::CLI11) points there.
# - Tests run under Wine through tools/wine-run.sh, with a Wine prefix of their own in the build
#   tree.
find_package(Threads REQUIRED)
enable_language(RC)  # brevimo.exe's icon, version information and manifest (windres)
set(ZLIB_USE_STATIC_LIBS ON)  # libz.a, so that no zlib1.dll is needed
find_package(ZLIB REQUIRED)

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
set(brevimo_boost_include ${CMAKE_BINARY_DIR}/boost-include)
file(MAKE_DIRECTORY ${brevimo_boost_include})
file(CREATE_LINK ${BREVIMO_HOST_BOOST_DIR} ${brevimo_boost_include}/boost SYMBOLIC)
add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${brevimo_boost_include})

# CLI11 is header-only too, and gets the same treatment: a folder holding only a `CLI` link.
set(BREVIMO_HOST_CLI11_DIR /usr/include/CLI CACHE PATH "CLI11 headers (the CLI folder itself)")
if(NOT EXISTS ${BREVIMO_HOST_CLI11_DIR}/CLI.hpp)
  message(FATAL_ERROR "No CLI11 headers in ${BREVIMO_HOST_CLI11_DIR}")
endif()
set(brevimo_cli11_include ${CMAKE_BINARY_DIR}/cli11-include)
file(MAKE_DIRECTORY ${brevimo_cli11_include})
file(CREATE_LINK ${BREVIMO_HOST_CLI11_DIR} ${brevimo_cli11_include}/CLI SYMBOLIC)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${brevimo_cli11_include})

# nlohmann_json likewise: a folder holding only a `nlohmann` link.
set(BREVIMO_HOST_JSON_DIR /usr/include/nlohmann CACHE PATH "nlohmann_json headers (the folder)")
if(NOT EXISTS ${BREVIMO_HOST_JSON_DIR}/json.hpp)
  message(FATAL_ERROR "No nlohmann_json headers in ${BREVIMO_HOST_JSON_DIR}")
endif()
set(brevimo_json_include ${CMAKE_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${brevimo_json_include})
file(CREATE_LINK ${BREVIMO_HOST_JSON_DIR} ${brevimo_json_include}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${brevimo_json_include})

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
set(brevimo_qrcodegen_include ${CMAKE_BINARY_DIR}/qrcodegen-include)
file(MAKE_DIRECTORY ${brevimo_qrcodegen_include})
file(CREATE_LINK ${BREVIMO_QRCODEGEN_SOURCE_DIR} ${brevimo_qrcodegen_include}/qrcodegen SYMBOLIC)
add_library(brevimo_qrcodegen STATIC ${BREVIMO_QRCODEGEN_SOURCE_DIR}/qrcodegen.cpp)
target_include_directories(brevimo_qrcodegen PUBLIC ${brevimo_qrcodegen_include})
target_include_directories(brevimo_qrcodegen PRIVATE ${BREVIMO_QRCODEGEN_SOURCE_DIR})
add_library(QrCodeGen::QrCodeGen ALIAS brevimo_qrcodegen)

# stb_image_write (libstb-dev) is header-only: a folder holding only a `stb` link.
set(BREVIMO_HOST_STB_DIR /usr/include/stb CACHE PATH "stb headers (the stb folder itself)")
if(NOT EXISTS ${BREVIMO_HOST_STB_DIR}/stb_image_write.h)
  message(FATAL_ERROR "No stb_image_write.h in ${BREVIMO_HOST_STB_DIR}")
endif()
set(brevimo_stb_include ${CMAKE_BINARY_DIR}/stb-include)
file(MAKE_DIRECTORY ${brevimo_stb_include})
file(CREATE_LINK ${BREVIMO_HOST_STB_DIR} ${brevimo_stb_include}/stb SYMBOLIC)
add_library(Stb::ImageWrite INTERFACE IMPORTED)
set_target_properties(Stb::ImageWrite PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${brevimo_stb_include})
