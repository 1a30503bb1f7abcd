# Debian packages of the suite, made with CPack's DEB generator from the
# build tree (scripts/package.sh): "kestrelune" holds the services and the
# terminal programs, "kestrelune-console" the Qt console. The programs live
# in /usr/lib/kestrelune; /usr/bin has kestrel and small wrappers that give
# the others the installed program folder /var/lib/kestrelune as --home.
set(KSL_PKG_LIB lib/kestrelune)
set(KSL_PKG_DIR ${CMAKE_SOURCE_DIR}/packaging)

install(TARGETS KestrMainSvr KestrProjSvr KestrUpgdSvr KestrWeb KestrAdmin KestrConfig KestrMonitor kestrel
        RUNTIME DESTINATION ${KSL_PKG_LIB} COMPONENT server)
install(PROGRAMS ${KSL_PKG_DIR}/bin/KestrAdmin ${KSL_PKG_DIR}/bin/KestrConfig ${KSL_PKG_DIR}/bin/KestrMonitor
        DESTINATION bin COMPONENT server)
install(CODE "file(CREATE_LINK ../lib/kestrelune/kestrel \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/kestrel SYMBOLIC)"
        COMPONENT server)
install(FILES ${CMAKE_SOURCE_DIR}/sql/schema.sql DESTINATION share/kestrelune/sql COMPONENT server)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/sql/upgrade DESTINATION share/kestrelune/sql COMPONENT server)

# Man pages and the copyright file, compressed as Debian wants them.
set(KSL_PKG_STAGE ${CMAKE_BINARY_DIR}/package-files)
file(MAKE_DIRECTORY ${KSL_PKG_STAGE})
foreach(page KestrMainSvr.8 KestrProjSvr.8 KestrUpgdSvr.8 KestrWeb.8 KestrAdmin.8 KestrConfig.8 KestrMonitor.8
             kestrel.1 SrvDesk.8)
  execute_process(COMMAND gzip -9nc ${KSL_PKG_DIR}/man/${page} OUTPUT_FILE ${KSL_PKG_STAGE}/${page}.gz)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  set(component server)
  if(page STREQUAL "SrvDesk.8")
    set(component console)
  endif()
  install(FILES ${KSL_PKG_STAGE}/${page}.gz DESTINATION share/man/man${section} COMPONENT ${component})
endforeach()
file(WRITE ${KSL_PKG_STAGE}/changelog.Debian "kestrelune (${PROJECT_VERSION}) stable; urgency=medium\n\n  * Built from the source tree.\n\n -- Kestrelune developers <dev@kestrelune.invalid>  Mon, 14 Dec 2026 00:00:00 +0000\n")
execute_process(COMMAND gzip -9nf ${KSL_PKG_STAGE}/changelog.Debian)
foreach(component server console)
  if(component STREQUAL "server")
    set(doc share/doc/kestrelune)
  else()
    set(doc share/doc/kestrelune-console)
  endif()
  install(FILES ${KSL_PKG_DIR}/copyright ${KSL_PKG_STAGE}/changelog.Debian.gz DESTINATION ${doc} COMPONENT ${component})
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/kestrelune COMPONENT server)

if(TARGET SrvDesk)
  install(TARGETS SrvDesk RUNTIME DESTINATION ${KSL_PKG_LIB} COMPONENT console)
  install(PROGRAMS ${KSL_PKG_DIR}/bin/SrvDesk DESTINATION bin COMPONENT console)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrelune)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)  # scripts/package.sh sets it from KSL_PACKAGE_REVISION
set(CPACK_PACKAGE_CONTACT "Kestrelune developers <dev@kestrelune.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "server side of a collaborative workplace for project teams")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server console)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME kestrelune)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "adduser, mariadb-client")
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "mariadb-server")
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "The project, upgrade and main services, the web gateway, KestrAdmin,\n KestrConfig, KestrMonitor and the kestrel client, with systemd units\n and a system user.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    "${KSL_PKG_DIR}/debian/postinst;${KSL_PKG_DIR}/debian/prerm;${KSL_PKG_DIR}/debian/postrm")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_NAME kestrelune-console)
set(CPACK_DEBIAN_CONSOLE_PACKAGE_DEPENDS "kestrelune (>= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_CONSOLE_DESCRIPTION
    "The administrator's desktop console (Qt 6): starts and stops the\n services, edits their settings and administers people, projects and\n upgrades.")
include(CPack)
