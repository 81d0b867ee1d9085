# Install rules and the Debian package (scripts/package):
#
#   /usr/lib/velmora/Velmora.app/          the bundle as built, Info.plist and icons included, so
#                                          the program's identity values and install flow read
#                                          the same files as in the build
#   /usr/bin/velmora                       a link to the bundle's executable
#   /usr/bin/velmora-tablet                the tablet simulator
#   /usr/share/applications/com.brisvane.velmora.desktop   the launcher, named after the bundle
#                                          identifier like the one the move writes for a user
#   /usr/share/icons/hicolor/scalable/     the launcher's icon and the status item's two
#   /usr/share/doc/velmora/                README.md, copyright, changelog.gz
#   /usr/share/man/man1/                   velmora.1.gz, velmora-tablet.1.gz
#
# The bundle's folder under lib/ is also where the program counts itself installed (app/).

set(VELMORA_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

# The whole bundle, with what else the build puts there (loadable modules, resources). Its
# executable comes from install(TARGETS) so that a stripped install strips it.
install(DIRECTORY ${VELMORA_BUNDLE_DIR} DESTINATION lib/velmora
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
        WORLD_READ WORLD_EXECUTE
    REGEX "/Contents/MacOS/Brisvane Velmora$" EXCLUDE)
install(TARGETS velmora RUNTIME DESTINATION "lib/velmora/Velmora.app/Contents/MacOS")
# Loadable modules the build puts into the bundle are installed as files: strip them like the
# targets when the install strips (`cmake --install --strip`, the package).
# The install script knows no CMAKE_STRIP of its own: it is handed over here.
install(CODE "set(VELMORA_STRIP \"${CMAKE_STRIP}\")")
install(CODE [[
    if(CMAKE_INSTALL_DO_STRIP AND VELMORA_STRIP)
        file(GLOB_RECURSE velmora_modules "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/velmora/*.so*")
        foreach(module IN LISTS velmora_modules)
            if(NOT IS_SYMLINK "${module}")
                execute_process(COMMAND "${VELMORA_STRIP}" --strip-unneeded "${module}")
            endif()
        endforeach()
    endif()
]])
# The command: /proc/self/exe names the bundle's executable, so the program finds its bundle.
install(CODE [[
    file(MAKE_DIRECTORY "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin")
    file(CREATE_LINK "../lib/velmora/Velmora.app/Contents/MacOS/Brisvane Velmora"
        "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/bin/velmora" SYMBOLIC)
]])
if(TARGET velmora_tablet)
    install(TARGETS velmora_tablet RUNTIME DESTINATION bin)
endif()

install(FILES ${VELMORA_PACKAGING_DIR}/com.brisvane.velmora.desktop
    DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/app/icons/velmora-waiting.svg
    DESTINATION share/icons/hicolor/scalable/apps RENAME com.brisvane.velmora.svg)
install(FILES ${CMAKE_SOURCE_DIR}/app/icons/velmora-waiting.svg
    ${CMAKE_SOURCE_DIR}/app/icons/velmora-connected.svg
    DESTINATION share/icons/hicolor/scalable/status)

# Documentation: compressed without a time stamp, as Debian wants it, so the package is the same
# from one build to the next.
set(VELMORA_DOC_STAGE ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${VELMORA_DOC_STAGE})
find_program(VELMORA_GZIP gzip)
set(velmora_compressed)
foreach(source IN ITEMS changelog velmora.1 velmora-tablet.1)
    set(compressed ${VELMORA_DOC_STAGE}/${source}.gz)
    add_custom_command(OUTPUT ${compressed}
        COMMAND ${VELMORA_GZIP} -9 -n -c ${VELMORA_PACKAGING_DIR}/${source} > ${compressed}
        DEPENDS ${VELMORA_PACKAGING_DIR}/${source} VERBATIM)
    list(APPEND velmora_compressed ${compressed})
endforeach()
add_custom_target(velmora_docs ALL DEPENDS ${velmora_compressed})
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${VELMORA_PACKAGING_DIR}/copyright
    ${VELMORA_DOC_STAGE}/changelog.gz DESTINATION share/doc/velmora)
install(FILES ${VELMORA_DOC_STAGE}/velmora.1.gz ${VELMORA_DOC_STAGE}/velmora-tablet.1.gz
    DESTINATION share/man/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR Brisvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Pro Tools HUI control surface for a tablet")
# The extended description, in paragraphs; CPack indents it and marks the empty line.
set(CPACK_PACKAGE_DESCRIPTION "Velmora by Brisvane is a desktop agent that turns a tablet app into a HUI
control surface for a DAW. It offers itself on the network by DNS-SD (Avahi),
relays HUI MIDI between the tablet and the DAW over JACK, and carries out the
tablet's Pro Tools commands through the desktop's accessibility interface.

The package also holds velmora-tablet, a tablet simulator and reference client
of the agent's protocol.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(VELMORA_PACKAGE_MAINTAINER "Brisvane <velmora@brisvane.example>"
    CACHE STRING "The Debian package's Maintainer field")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELMORA_PACKAGE_MAINTAINER}")
# The libraries the binaries link, found by dpkg-shlibdeps (loadable modules in the bundle
# included). The JACK library is named as well, since the agent may load it at run time, where
# dpkg-shlibdeps cannot see it, and runs nowhere without it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libjack-jackd2-0 | libjack-0.125")
# Used when present: PipeWire's JACK server (else jackd2), the Avahi daemon that advertises the
# agent, and the accessibility bus the Pro Tools commands go over.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire-jack | jackd2, avahi-daemon, at-spi2-core")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
