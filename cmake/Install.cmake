# The installed tree, laid out by GNUInstallDirs under any prefix P:
#
#   P/bin/                 media_server, mediactl, listres
#   P/lib/orvalin/         libmedia.so, its modules (libmedia_qt.so,
#                          libmedia_audio_servers.so) and the orvalin image
#   P/include/orvalin/kit/ the kit's headers, for nodes built elsewhere
#   P/lib/cmake/OrvalinMedia/, P/lib/pkgconfig/orvalin-media.pc
#   P/share/man/man1/, P/share/bash-completion/completions/,
#   P/share/doc/orvalin/ (README.md, json.md)
#
# Every run path is relative ($ORIGIN), and the config files find the prefix
# from where they lie, so that the tree works wherever it is copied and names
# neither the build tree nor the prefix it was installed to.
set(ORVALIN_PKGLIBDIR ${CMAKE_INSTALL_LIBDIR}/orvalin)
set(ORVALIN_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/orvalin)
set(ORVALIN_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/OrvalinMedia)
set(ORVALIN_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

file(RELATIVE_PATH bin_to_pkglib /${CMAKE_INSTALL_BINDIR} /${ORVALIN_PKGLIBDIR})
set_target_properties(media_server mediactl listres PROPERTIES
  INSTALL_RPATH "$ORIGIN/${bin_to_pkglib}")
set(private_libraries orvalin_platform orvalin_audio_servers orvalin)
if(TARGET orvalin_qt)
  list(APPEND private_libraries orvalin_qt)
endif()
set_target_properties(${private_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")
# The programs and the libraries beside libmedia are built with the run paths
# they are installed with. Install edits a run path in place, and for that
# CMake ends a build tree's entry with colons, empty entries that the loader
# takes for the current folder: it looked there for every library, the C
# library's too, at each start, and would have loaded what it found. In the
# build tree the installed library folder is a link to the library folder.
# The image keeps its build entry: it lies apart from libmedia here.
if(CMAKE_INSTALL_BINDIR STREQUAL "bin")
  set(installed_alike ${private_libraries} media_server mediactl listres)
  list(REMOVE_ITEM installed_alike orvalin)
  set_target_properties(${installed_alike} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
  set(pkglib_link ${CMAKE_BINARY_DIR}/${ORVALIN_PKGLIBDIR})
  get_filename_component(pkglib_parent ${pkglib_link} DIRECTORY)
  file(RELATIVE_PATH link_target ${pkglib_parent} ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
  if(link_target STREQUAL "")
    set(link_target .)
  endif()
  file(MAKE_DIRECTORY ${pkglib_parent})
  file(CREATE_LINK ${link_target} ${pkglib_link} SYMBOLIC)
endif()

install(TARGETS media_server mediactl listres RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
list(REMOVE_ITEM private_libraries orvalin_platform orvalin)
install(TARGETS ${private_libraries} LIBRARY DESTINATION ${ORVALIN_PKGLIBDIR})
# The image is a program too (the control panel runs it): it keeps its
# execute bits, which Debian's CMake takes from shared objects.
install(TARGETS orvalin LIBRARY DESTINATION ${ORVALIN_PKGLIBDIR}
  PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The platform for others: libmedia.so as the imported target
# OrvalinMedia::media, with the kit's headers.
set_target_properties(orvalin_platform PROPERTIES EXPORT_NAME media)
install(TARGETS orvalin_platform EXPORT OrvalinMediaTargets
  LIBRARY DESTINATION ${ORVALIN_PKGLIBDIR})
file(GLOB kit_headers ${PROJECT_SOURCE_DIR}/platform/kit/*.h)
install(FILES ${kit_headers} DESTINATION ${ORVALIN_INCLUDEDIR}/kit)
install(EXPORT OrvalinMediaTargets NAMESPACE OrvalinMedia:: DESTINATION ${ORVALIN_CMAKEDIR})
include(CMakePackageConfigHelpers)
configure_package_config_file(cmake/package/OrvalinMediaConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/OrvalinMediaConfig.cmake INSTALL_DESTINATION ${ORVALIN_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/OrvalinMediaConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/OrvalinMediaConfig.cmake
  ${CMAKE_BINARY_DIR}/package/OrvalinMediaConfigVersion.cmake DESTINATION ${ORVALIN_CMAKEDIR})
file(RELATIVE_PATH pc_to_prefix /${ORVALIN_PKGCONFIGDIR} /)
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
configure_file(cmake/package/orvalin-media.pc.in ${CMAKE_BINARY_DIR}/package/orvalin-media.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/package/orvalin-media.pc DESTINATION ${ORVALIN_PKGCONFIGDIR})

install(FILES README.md docs/json.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/orvalin)
install(FILES completions/media_server completions/mediactl
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The Debian package: `cpack -G DEB` in the build tree. Its Depends come
# from the shared libraries that its programs and modules link
# (dpkg-shlibdeps); the platform's own libraries are found through their
# run paths, inside the package.
set(CPACK_PACKAGE_NAME orvalin)
set(CPACK_PACKAGE_VENDOR "Orvalin")
set(CPACK_PACKAGE_CONTACT "Orvalin developers <orvalin@example.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "440 Hz pulse-wave tone generator and its media server")
set(CPACK_PACKAGE_DESCRIPTION [[Orvalin is a media node that makes a 440 Hz pulse wave, with a gain, a
pulse width and a MIDI channel as its controls, and the small media
platform that runs it: media_server plays it through PipeWire or
PulseAudio or renders it into WAV, FLAC, AIFF, CAF or raw files; mediactl
lists and controls the server's nodes and opens their control panels;
listres prints an add-on image's resources. The platform's headers,
libmedia, a CMake package (find_package(OrvalinMedia)) and a pkg-config
file let other nodes be built against it.]])
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The server loads libsndfile when a file needs it (outputs/Sndfile.h), so
# dpkg-shlibdeps does not see it among the libraries it links.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsndfile1 (>= 1.0.31)")
# The control panel needs a Qt platform plugin (xcb, wayland) to show; the
# tone needs an audio server to be heard.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-qpa-plugins, pipewire | pulseaudio")
include(CPack)
