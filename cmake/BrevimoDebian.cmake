# The Debian package: `cmake --build --preset release --target package` (or cpack in the build
# folder) makes build/release/package/brevimo_VERSION_ARCH.deb from what `cmake --install` puts
# under /usr: the three programs, the desktop entry and icons, public.ini and keyed.ini, the manual
# pages, the shell completions, the AppStream metainfo, and /usr/share/doc/brevimo (copyright,
# changelog).
# Its library dependencies are worked out from the programs by dpkg-shlibdeps.
# tools/check-debian-package.sh builds it and runs lintian, appstreamcli and desktop-file-validate.

set(BREVIMO_MAINTAINER "The Brevimo developers <brevimo@users.noreply.github.com>"
    CACHE STRING "The Debian package's maintainer, Name <address>")

# /usr/share/doc/brevimo: the machine-readable copyright file and the changelog, compressed
# without a time stamp so that the same build gives the same package.
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/brevimo)
configure_file(${CMAKE_CURRENT_LIST_DIR}/packaging/changelog.in
               ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
                   COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/packaging/changelog
                   DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog VERBATIM)
add_custom_target(brevimo_debian_doc ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/packaging/copyright
              ${CMAKE_BINARY_DIR}/packaging/changelog.gz
        DESTINATION ${doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brevimo)
set(CPACK_PACKAGE_VENDOR Brevimo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${BREVIMO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "make short links from many URL-shortening services at once")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Folders the package creates are 0755 whatever the builder's umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${BREVIMO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${BREVIMO_HOMEPAGE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The package's synopsis is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[Brevimo takes one long web address and asks URL-shortening services (is.gd,
v.gd, da.gd, clck.ru, cleanuri, spoo.me, vrgl.fr) for short links, then
follows each link once and lists only those that lead back to the address.
.
The package holds the window (Qt, with Chinese captions), brevimo-cli for
scripts and batches (plain text, the window's bytes, or JSON), and
brevimo-demo-services, local stand-ins of the services for trying Brevimo
without the internet. Services are defined in an INI settings file.]=])
include(CPack)
