# The Windows package (cpack --config build/windows/CPackConfig.cmake, into build/windows/package):
# - brevimo-VERSION-win64.zip: one folder with the programs, public.ini, keyed.ini and LICENSE.txt;
# - brevimo-VERSION-win64.exe: an NSIS installer for the current user, without administrator
#   rights (cmake/packaging/NSIS.template.in).
set(CPACK_PACKAGE_NAME Brevimo)
set(CPACK_PACKAGE_VENDOR Brevimo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME brevimo-${PROJECT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Brevimo)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_GENERATOR ZIP NSIS)
set(CPACK_STRIP_FILES ON)
set(CPACK_NSIS_COMPRESSOR lzma)
set(CPACK_NSIS_EXECUTABLE makensis)
# The template holds the Chinese names of the Start-menu entries in UTF-8.
set(CPACK_NSIS_EXECUTABLE_PRE_ARGUMENTS -INPUTCHARSET UTF8)
# The licence page's text, and LICENSE.txt beside the programs (data/CMakeLists.txt).
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_NSIS_MUI_ICON ${CMAKE_BINARY_DIR}/src/winui/resources/brevimo.ico)
# CPack takes NSIS.template.in from the module path before its own (which asks for
# administrator rights).
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/packaging)
include(CPack)
