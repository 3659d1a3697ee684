# SPDX-License-Identifier: Apache-2.0
# Installation layout (`cmake --install BUILD [--prefix P]`, run as root so files belong to root;
# the Debian package in debian/ installs through these same rules):
#
#   <ServerBin>/backend/morvbe          0744 root: cupsd runs a backend that others may not
#                                       execute as root (backend(7)), as it runs CUPS's own usb
#                                       backend; 0755 would run it as lp
#   <ServerBin>/filter/morvpassthru     0755: hands a queue's job to morvbe on standard input
#   <PPDDir>/*.ppd                      the queue descriptions (cups-driverd lists the ones in
#                                       /usr/share/ppd as lsb/usr/morv/NAME.ppd for -m)
#   <prefix>/<libdir>/morv/libMORVCommonLib.so
#   <prefix>/<libdir>/morv/libMORVCommonLib-tickets.so
#                                       the library and its ticket plug-in, private to the
#                                       programs (unversioned SONAME, no headers, no other users);
#                                       the library loads the plug-in from its own folder only
#   /Library/Printers/Torvi/MORV/YroPreview/YroPreviewLaunch
#                                       the fixed path HandoffWatcher starts
#   /Library/Printers/Torvi/MORV/YroPreview/Torvi Yro Preview.app/
#                                       the preview application's bundle (Contents/Info.plist,
#                                       Contents/PkgInfo, Contents/MacOS/Torvi Yro Preview),
#                                       found by the launcher beside the jobs' application path
#   /Library/Printers/Torvi/MORV/ConfigUIs/
#                                       the installation folder YroPreviewLaunch requires
#   <prefix>/<libexecdir>/morv/{HandoffWatcher,PreviewAgent,morv-cupsd-conf,DeviceInfoProbe,PPDAmender,
#                               AddressInfoProbe}
#                                       helpers started by other components, not user commands
#   <prefix>/<datadir>/morv/morv-preview-policy.conf, morv-preview-mode.ppd
#                                       what morv-setup-queue --preview adds to cupsd.conf and
#                                       to a preview queue's description
#   <prefix>/<sbindir>/morv-setup-queue the queue set-up tool (it looks for the helpers and the
#                                       descriptions in the folders above)
#   <prefix>/<mandir>/manN/             the manual pages of doc/man/*.N
#
# <ServerBin> comes from `cups-config --serverbin` (default /usr/lib/cups) unless
# MORV_CUPS_SERVERBIN is set; <PPDDir> is MORV_PPD_DIR (/usr/share/ppd/morv, where Debian keeps
# a driver's descriptions). Both hold whatever the prefix is: CUPS only looks there. Installed
# programs find the library through their RUNPATH (the private folder), so no ldconfig step is
# needed; DESTDIR installs keep the same RUNPATH.

include(${CMAKE_CURRENT_LIST_DIR}/cups_paths.cmake)

set(MORV_PACKAGE_ROOT /Library/Printers/Torvi/MORV)
set(MORV_HELPER_DIR ${CMAKE_INSTALL_LIBEXECDIR}/morv)
set(MORV_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/morv)

set(_morv_exec_perms OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                     WORLD_EXECUTE)

install(TARGETS MORVCommonLib MORVCommonLib-tickets LIBRARY DESTINATION ${MORV_PRIVATE_LIBDIR})

# Every installed program that links the library finds it in the private folder.
foreach(program morvbe HandoffWatcher YroPreviewLaunch DeviceInfoProbe PPDAmender AddressInfoProbe)
  set_target_properties(${program} PROPERTIES INSTALL_RPATH
                        ${CMAKE_INSTALL_PREFIX}/${MORV_PRIVATE_LIBDIR})
endforeach()

install(TARGETS morvbe RUNTIME DESTINATION ${MORV_CUPS_SERVERBIN}/backend
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ WORLD_READ)

install(PROGRAMS ${CMAKE_SOURCE_DIR}/cups/morvpassthru DESTINATION ${MORV_CUPS_SERVERBIN}/filter
        PERMISSIONS ${_morv_exec_perms})
file(GLOB _morv_ppds CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cups/*.ppd)
install(FILES ${_morv_ppds} DESTINATION ${MORV_PPD_DIR})

install(TARGETS YroPreviewLaunch RUNTIME DESTINATION ${MORV_PACKAGE_ROOT}/YroPreview
        PERMISSIONS ${_morv_exec_perms})
install(DIRECTORY DESTINATION ${MORV_PACKAGE_ROOT}/ConfigUIs)
set(_morv_preview_bundle "${MORV_PACKAGE_ROOT}/YroPreview/Torvi Yro Preview.app/Contents")
install(TARGETS yropreview RUNTIME DESTINATION "${_morv_preview_bundle}/MacOS"
        PERMISSIONS ${_morv_exec_perms})
install(FILES ${CMAKE_SOURCE_DIR}/YroPreview/Info.plist ${CMAKE_SOURCE_DIR}/YroPreview/PkgInfo
        DESTINATION "${_morv_preview_bundle}")

install(TARGETS HandoffWatcher PreviewAgent morv-cupsd-conf DeviceInfoProbe PPDAmender
                AddressInfoProbe
        RUNTIME DESTINATION ${MORV_HELPER_DIR} PERMISSIONS ${_morv_exec_perms})

install(FILES ${CMAKE_SOURCE_DIR}/tools/setup-queue/morv-preview-policy.conf
              ${CMAKE_SOURCE_DIR}/tools/setup-queue/morv-preview-mode.ppd
        DESTINATION ${CMAKE_INSTALL_DATADIR}/morv)

# morv-setup-queue was built with the helper and description folders above as its defaults
# (tools/setup-queue/CMakeLists.txt).
install(PROGRAMS ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/morv-setup-queue
        DESTINATION ${CMAKE_INSTALL_SBINDIR} PERMISSIONS ${_morv_exec_perms})

# Manual pages: doc/man/NAME.N goes to man/manN/.
file(GLOB _morv_man_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/doc/man/*.[1-8])
foreach(page ${_morv_man_pages})
  string(REGEX REPLACE "^.*\\.([1-8])$" "\\1" _section ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section})
endforeach()

# CUPS wants the backend and filter owned by root. A packaging DESTDIR leaves that to the
# package (dpkg-deb makes every file root's).
install(CODE [[
  execute_process(COMMAND id -u OUTPUT_VARIABLE _uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _uid STREQUAL "0" AND "$ENV{DESTDIR}" STREQUAL "")
    message(WARNING "Not installing as root: CUPS refuses or demotes the backend unless "
                    "backend/morvbe and filter/morvpassthru belong to root.")
  endif()
]])
