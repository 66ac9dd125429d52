# The Debian package rarazir2_<version>_amd64.deb (cd build && cpack): the NPAPI plug-in for
# QtWebKit browsers, the native-messaging host with its manifests and the extension for
# Chromium and Firefox, and the system's origin list as a configuration file.
set(RZ_PACKAGE_HOST_DIR lib/rarazir2)
set(RZ_PACKAGE_FILES ${PROJECT_BINARY_DIR}/package-files)

install(TARGETS rarazir2 LIBRARY DESTINATION lib/mozilla/plugins)
install(TARGETS rarazir2-host RUNTIME DESTINATION ${RZ_PACKAGE_HOST_DIR})
install(DIRECTORY ${RZ_EXTENSION_DIR}/ DESTINATION share/rarazir2/browser-extension)

rz_host_manifest(${RZ_PACKAGE_FILES}/chromium/rarazir2.json chromium
    /usr/${RZ_PACKAGE_HOST_DIR}/rarazir2-host)
rz_host_manifest(${RZ_PACKAGE_FILES}/firefox/rarazir2.json firefox
    /usr/${RZ_PACKAGE_HOST_DIR}/rarazir2-host)
# Chromium reads system-wide host manifests from /etc, Firefox from /usr/lib.
install(FILES ${RZ_PACKAGE_FILES}/chromium/rarazir2.json
    DESTINATION /etc/chromium/native-messaging-hosts)
install(FILES ${RZ_PACKAGE_FILES}/firefox/rarazir2.json
    DESTINATION lib/mozilla/native-messaging-hosts)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/origins DESTINATION /etc/rarazir2)

# Debian's documentation files: the copyright and a changelog compressed as policy asks.
execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/changelog
    OUTPUT_FILE ${RZ_PACKAGE_FILES}/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${RZ_PACKAGE_FILES}/changelog.gz
    DESTINATION share/doc/rarazir2)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_NAME rarazir2)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Zelmar Ovrex support <ovrex@zelmar.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Zelmar Ovrex signing with a chip card or USB token")
set(CPACK_PACKAGE_DESCRIPTION
    "The bank's web page obtains signatures from the customer's chip card (PC/SC) or\n"
    "USB token (PKCS#11) through an NPAPI plug-in in QtWebKit browsers, or through a\n"
    "browser extension and its native-messaging host in Chromium and Firefox.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS pcscd)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_SET_DESTDIR OFF)
include(CPack)
