# Installation layout (`cmake --install BUILD [--prefix P]`, run as root so files belong to root):
#
#   <ServerBin>/backend/morvbe          0700 root: CUPS runs a backend without group/other
#                                       permissions as root (0755 would run it as lp; a group- or
#                                       world-writable one is refused)
#   <ServerBin>/filter/morvpassthru     0755: hands a queue's job to morvbe on standard input
#   <DataDir>/model/morv/morv-passthrough.ppd
#                                       the queue description (cups-driverd lists it for -m)
#   <prefix>/<libdir>/libMORVCommonLib.so
#   <prefix>/<libdir>/libMORVCommonLib-tickets.so
#                                       the library's ticket plug-in: it loads it from its own
#                                       folder only
#   /Library/Printers/Torvi/MORV/YroPreview/YroPreviewLaunch
#                                       the fixed path HandoffWatcher starts
#   /Library/Printers/Torvi/MORV/ConfigUIs/
#                                       the installation folder YroPreviewLaunch requires
#   <prefix>/<libexecdir>/morv/{HandoffWatcher,DeviceInfoProbe,PPDAmender,AddressInfoProbe}
#                                       helpers started by other components, not user commands
#   <prefix>/<datadir>/ppd/morv/morv-{520,531,546}.ppd
#                                       the queue descriptions of the three models
#   <prefix>/<sbindir>/morv-setup-queue the queue set-up tool (it looks for the helpers and the
#                                       descriptions in the two folders above)
#   <prefix>/<mandir>/man{1,8}/         the manual pages of the programs and the tool
#
# <ServerBin> and <DataDir> come from `cups-config --serverbin` / `--datadir` (defaults
# /usr/lib/cups and /usr/share/cups) unless MORV_CUPS_SERVERBIN / MORV_CUPS_DATADIR are set.
# The backend and the filter go there whatever the prefix is: CUPS only looks there. Installed
# programs find the library through their RUNPATH (the installed libdir), so no ldconfig step is
# needed; DESTDIR installs keep the same RUNPATH.

include(${CMAKE_CURRENT_LIST_DIR}/cups_paths.cmake)

set(MORV_PACKAGE_ROOT /Library/Printers/Torvi/MORV)
set(MORV_HELPER_DIR ${CMAKE_INSTALL_LIBEXECDIR}/morv)

set(_morv_exec_perms OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                     WORLD_EXECUTE)

if(TARGET MORVCommonLib)
  install(TARGETS MORVCommonLib LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
if(TARGET MORVCommonLib-tickets)
  install(TARGETS MORVCommonLib-tickets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# Every installed program that links the library finds it in the installed libdir.
foreach(program morvbe HandoffWatcher YroPreviewLaunch DeviceInfoProbe PPDAmender AddressInfoProbe)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH ${CMAKE_INSTALL_FULL_LIBDIR})
  endif()
endforeach()

if(TARGET morvbe)
  install(TARGETS morvbe RUNTIME DESTINATION ${MORV_CUPS_SERVERBIN}/backend
          PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endif()

install(PROGRAMS ${CMAKE_SOURCE_DIR}/cups/morvpassthru DESTINATION ${MORV_CUPS_SERVERBIN}/filter
        PERMISSIONS ${_morv_exec_perms})
install(FILES ${CMAKE_SOURCE_DIR}/cups/morv-passthrough.ppd
        DESTINATION ${MORV_CUPS_DATADIR}/model/morv)

if(TARGET YroPreviewLaunch)
  install(TARGETS YroPreviewLaunch RUNTIME DESTINATION ${MORV_PACKAGE_ROOT}/YroPreview
          PERMISSIONS ${_morv_exec_perms})
endif()
install(DIRECTORY DESTINATION ${MORV_PACKAGE_ROOT}/ConfigUIs)

foreach(helper HandoffWatcher DeviceInfoProbe PPDAmender AddressInfoProbe)
  if(TARGET ${helper})
    install(TARGETS ${helper} RUNTIME DESTINATION ${MORV_HELPER_DIR}
            PERMISSIONS ${_morv_exec_perms})
  endif()
endforeach()

# The model descriptions sit beside the generic one; morv-setup-queue was built with these
# folders as its defaults (tools/setup-queue/CMakeLists.txt).
install(FILES ${CMAKE_SOURCE_DIR}/cups/morv-520.ppd ${CMAKE_SOURCE_DIR}/cups/morv-531.ppd
              ${CMAKE_SOURCE_DIR}/cups/morv-546.ppd
        DESTINATION ${CMAKE_INSTALL_DATADIR}/ppd/morv)
install(PROGRAMS ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/morv-setup-queue
        DESTINATION ${CMAKE_INSTALL_SBINDIR} PERMISSIONS ${_morv_exec_perms})

# Manual pages, by the section their file name ends in.
foreach(section 1 8)
  file(GLOB _morv_man_pages ${CMAKE_SOURCE_DIR}/doc/man/*.${section})
  if(_morv_man_pages)
    install(FILES ${_morv_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endif()
endforeach()

# CUPS wants the backend and filter owned by root; an unprivileged install (a packaging DESTDIR)
# leaves that to the package.
install(CODE [[
  execute_process(COMMAND id -u OUTPUT_VARIABLE _uid OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _uid STREQUAL "0")
    message(WARNING "Not installing as root: CUPS refuses or demotes the backend unless "
                    "backend/morvbe and filter/morvpassthru belong to root.")
  endif()
]])
