# The Debian package: `cpack -G DEB` in a build folder (or scripts/package.sh)
# writes lumacomb_VERSION_ARCH.deb with everything `cmake --install` puts in
# place: both programs, the manual pages, the help page, the desktop entry,
# the metainfo, the icons and the bash completion, with the licence as the
# copyright file. The libraries it needs come from dpkg-shlibdeps.

# What goes under share/doc/lumacomb in every installation.
set(LUMACOMB_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/lumacomb)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${LUMACOMB_DOC_DIR} RENAME copyright)

# Debian wants its changelog and manual pages compressed, reproducibly (-n:
# no name or time in the header).
find_program(LUMACOMB_GZIP gzip REQUIRED)
function(lumacomb_gzip source target)
  add_custom_command(OUTPUT ${target}
    COMMAND ${LUMACOMB_GZIP} -9 -n -c ${source} > ${target}
    DEPENDS ${source} VERBATIM)
endfunction()
set(packaging_out ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${packaging_out})
# The manual pages take the version from project().
configure_file(${PROJECT_SOURCE_DIR}/console/lumacomb.1 ${packaging_out}/lumacomb.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/lumacomb-gui.1 ${packaging_out}/lumacomb-gui.1 @ONLY)
lumacomb_gzip(${PROJECT_SOURCE_DIR}/packaging/changelog ${packaging_out}/changelog.gz)
lumacomb_gzip(${packaging_out}/lumacomb.1 ${packaging_out}/lumacomb.1.gz)
lumacomb_gzip(${packaging_out}/lumacomb-gui.1 ${packaging_out}/lumacomb-gui.1.gz)
add_custom_target(lumacomb_compressed_docs ALL DEPENDS
  ${packaging_out}/changelog.gz ${packaging_out}/lumacomb.1.gz ${packaging_out}/lumacomb-gui.1.gz)
install(FILES ${packaging_out}/changelog.gz DESTINATION ${LUMACOMB_DOC_DIR})
install(FILES ${packaging_out}/lumacomb.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(LUMACOMB_BUILD_GUI)
  install(FILES ${packaging_out}/lumacomb-gui.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumacomb)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Lumacomb developers")
set(CPACK_PACKAGE_CONTACT "The Lumacomb developers <developers@lumacomb.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "combine same-sized photographs into one image")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://lumacomb.org/)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# FFmpeg's libraries are loaded only when a video is written: recommended,
# by the sonames the program was built against (libavcodec59, ...).
pkg_check_modules(LUMACOMB_AV QUIET libavcodec libavformat libswscale libavutil)
set(lumacomb_recommends)
foreach(library avcodec avformat swscale avutil)
  string(REGEX MATCH "^[0-9]+" major "${LUMACOMB_AV_lib${library}_VERSION}")
  if(major)
    list(APPEND lumacomb_recommends "lib${library}${major}")
  endif()
endforeach()
list(JOIN lumacomb_recommends ", " CPACK_DEBIAN_PACKAGE_RECOMMENDS)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# The extended description; CPack puts the summary above it and indents it
# (an empty line becomes " .").
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Lumacomb combines a series of same-sized photographs of one scene, taken
one after another from a tripod, into a single image: star trails (the
brightest pixel of every frame), synthetic long exposures (the sum) and
noise reduction (the average). Every sample is merged in linear light,
optionally after subtracting a dark frame.

The package holds the console program lumacomb, with long options, a
progress bar, file lists and bash completion, and the desktop program
lumacomb-gui (Qt 6) with a live preview. JPEG, TIFF, PNG and BMP files are
read and written, camera raw files read; results may be 16-bit or floating
point and keep the photograph's metadata. Star trails may fade like comets
and grow as a sequence of frames or a video; averages may leave out what
passes through a few frames (planes, satellites) by sigma clipping,
winsorizing or the median.")
include(CPack)
