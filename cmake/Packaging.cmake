# Installation under a prefix (/usr in the package) and the Debian package.
#
# The desktop integration lives in packaging/linux: the desktop entry (whose
# MimeType list is also what the AppStream data provides), file types that
# Debian's shared-mime-info lacks, AppStream data, manual pages and the
# changelog, whose newest entry gives the release date. The copyright file is
# generated from the credits the licences dialog shows.
#
#   cpack -G DEB  (in a build configured with -DQUELT_TESTS=OFF)
#   -> quelt-ao-baker_<version>_amd64.deb; scripts/package.sh does it all.

include(GNUInstallDirs)

set(_linux ${PROJECT_SOURCE_DIR}/packaging/linux)
set(_staged ${CMAKE_BINARY_DIR}/packaging)
set(QUELT_APP_ID "example.quelt.ao-baker")
set(QUELT_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/quelt-ao-baker)

# The changelog's newest entry names this version and the release date.
file(STRINGS ${_linux}/changelog _changelog)
list(GET _changelog 0 _newest)
if(NOT _newest MATCHES "^quelt-ao-baker \\(([^)]+)\\)")
  message(FATAL_ERROR "packaging/linux/changelog does not start with an entry for quelt-ao-baker")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/linux/changelog's newest entry is ${CMAKE_MATCH_1}; the project is ${PROJECT_VERSION}")
endif()
set(QUELT_RELEASE_DATE "")
foreach(line IN LISTS _changelog)
  if(line MATCHES "^ -- .*  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    set(_day ${CMAKE_MATCH_1})
    set(_year ${CMAKE_MATCH_3})
    set(_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(FIND _months ${CMAKE_MATCH_2} _month)
    math(EXPR _month "${_month} + 1")
    if(_month LESS 10)
      set(_month "0${_month}")
    endif()
    if(_day LESS 10)
      set(_day "0${_day}")
    endif()
    set(QUELT_RELEASE_DATE "${_year}-${_month}-${_day}")
    break()
  endif()
endforeach()
if(QUELT_RELEASE_DATE STREQUAL "" OR _month STREQUAL "00")
  message(FATAL_ERROR "packaging/linux/changelog's newest entry has no trailer line with a date")
endif()

# The media types the desktop entry opens, provided again by the AppStream data.
file(STRINGS ${_linux}/${QUELT_APP_ID}.desktop _mime_line REGEX "^MimeType=")
string(REGEX REPLACE "^MimeType=" "" _mime_types "${_mime_line}")
# file(STRINGS) keeps the entry's semicolons escaped.
string(REPLACE "\\;" ";" _mime_types "${_mime_types}")
set(QUELT_METAINFO_MEDIATYPES "")
foreach(type IN LISTS _mime_types)
  if(NOT type STREQUAL "")
    string(APPEND QUELT_METAINFO_MEDIATYPES "<mediatype>${type}</mediatype>\n    ")
  endif()
endforeach()
string(STRIP "${QUELT_METAINFO_MEDIATYPES}" QUELT_METAINFO_MEDIATYPES)

configure_file(${_linux}/${QUELT_APP_ID}.metainfo.xml.in ${_staged}/${QUELT_APP_ID}.metainfo.xml @ONLY)
foreach(page quelt-ao-baker quelt-ao-baker-cli)
  configure_file(${_linux}/man/${page}.1.in ${_staged}/${page}.1 @ONLY)
endforeach()

# Debian wants manual pages and the changelog compressed, without time stamps
# in the gzip header so that the package builds the same twice.
find_program(QUELT_GZIP gzip REQUIRED)
set(_compressed)
foreach(pair "${_staged}/quelt-ao-baker.1|quelt-ao-baker.1.gz" "${_staged}/quelt-ao-baker-cli.1|quelt-ao-baker-cli.1.gz"
             "${_linux}/changelog|changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 target)
  add_custom_command(OUTPUT ${_staged}/${target}
    COMMAND ${QUELT_GZIP} -9nc ${source} > ${_staged}/${target}
    DEPENDS ${source} VERBATIM)
  list(APPEND _compressed ${_staged}/${target})
endforeach()

find_program(QUELT_NODE node REQUIRED)
add_custom_command(OUTPUT ${_staged}/copyright
  COMMAND ${QUELT_NODE} ${_linux}/make-copyright.mjs ${_staged}/copyright
    /usr/${QUELT_DOC_DIR}/THIRD-PARTY-NOTICES.txt ${QUELT_WEBSITE_DOMAIN}
  DEPENDS ${_linux}/make-copyright.mjs ${PROJECT_SOURCE_DIR}/ui/src/licenses.mjs VERBATIM)
add_custom_target(quelt_packaging_files ALL DEPENDS ${_compressed} ${_staged}/copyright)

install(TARGETS quelt-ao-baker quelt-ao-baker-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The Python module for Debian's python3, with its type stubs, and the add-on
# for the 3D suite, where the suite looks for system add-ons (the user
# enables it in the suite's preferences).
if(TARGET quelt_ao)
  install(TARGETS quelt_ao LIBRARY DESTINATION lib/python3/dist-packages)
  install(FILES ${PROJECT_SOURCE_DIR}/python/quelt_ao.pyi DESTINATION lib/python3/dist-packages)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/blender/quelt_ao_bake.py DESTINATION ${CMAKE_INSTALL_DATADIR}/blender/scripts/addons)
install(FILES ${_linux}/${QUELT_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_staged}/${QUELT_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_linux}/${QUELT_APP_ID}.mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
  RENAME ${QUELT_APP_ID}.xml)
file(GLOB _icons ${PROJECT_SOURCE_DIR}/app/shell/icons/hicolor/*.png)
foreach(icon IN LISTS _icons)
  get_filename_component(size ${icon} NAME_WE)
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps RENAME ${QUELT_APP_ID}.png)
endforeach()
install(FILES ${_staged}/quelt-ao-baker.1.gz ${_staged}/quelt-ao-baker-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_staged}/copyright ${_staged}/changelog.gz
  ${CMAKE_BINARY_DIR}/third-party/THIRD-PARTY-NOTICES.txt DESTINATION ${QUELT_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quelt-ao-baker)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Quelt)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bake ambient occlusion into the vertex colours of 3D models")
# CPack puts the summary first itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Quelt AO Baker bakes per-vertex ambient occlusion into 3D models for
real-time use. Drop a model on the window (GLB, glTF, OBJ, STL, 3MF, PLY,
COLLADA, FBX, 3DM, VOX or a ZIP archive), bake, compare the input and the
result in linked viewports, and save a GLB that opens in every glTF tool.
.
The command-line tool quelt-ao-baker-cli runs the same jobs headless, on
single files, whole folders and as array jobs on a cluster; the Python
module quelt_ao runs them from scripts and bakes NumPy arrays, and an
add-on brings the bake into the 3D suite.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quelt <support@${QUELT_WEBSITE_DOMAIN}>")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${QUELT_WEBSITE_DOMAIN}/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The module is built for this Python version, and its occlusion() takes
# NumPy arrays; the 3D suite is only a suggestion.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3 (>= 3.11), python3 (<< 3.12)")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-numpy")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "blender")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# A build with test hooks lets an environment variable point the updater at
# any server; CPack reads this file when it runs and stops such a build.
set(_cpack_guard ${_staged}/cpack-guard.cmake)
if(QUELT_TEST_HOOKS)
  file(WRITE ${_cpack_guard} "message(FATAL_ERROR \"This build has test hooks (QUELT_TEST_HOOKS=ON), which must never \
reach users: package a build configured with -DQUELT_TESTS=OFF, as scripts/package.sh does\")\n")
else()
  file(WRITE ${_cpack_guard} "# A build for users: nothing to refuse.\n")
endif()
set(CPACK_PROJECT_CONFIG_FILE ${_cpack_guard})
include(CPack)
