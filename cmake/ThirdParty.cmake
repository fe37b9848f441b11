# What the shipped programs link from outside this project, and the licence
# texts that ship with them.
#
# quelt_write_linked_components(FILE target...) writes, one per line, every
# library the targets link that this project did not build (imported targets
# and plain library names), found by walking the project's own libraries.
# A test holds that list against the credits of the licences dialog, so a
# library added without a credit fails it.
#
# quelt_write_notices(FILE) gathers the full licence texts of everything the
# program ships into one file, installed under share/doc.

function(_quelt_collect_links target out_var)
  set(found ${${out_var}})
  get_property(seen GLOBAL PROPERTY _quelt_walked_${target})
  if(seen)
    set(${out_var} ${found} PARENT_SCOPE)
    return()
  endif()
  set_property(GLOBAL PROPERTY _quelt_walked_${target} TRUE)
  set(items)
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(values ${target} ${property})
    if(values)
      list(APPEND items ${values})
    endif()
  endforeach()
  foreach(item IN LISTS items)
    # Static libraries pass their own dependencies on as $<LINK_ONLY:...>.
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(item MATCHES "^-" OR item MATCHES "^\\$<" OR item STREQUAL "")
      continue()
    endif()
    if(TARGET ${item})
      get_target_property(imported ${item} IMPORTED)
      if(imported)
        list(APPEND found ${item})
      else()
        _quelt_collect_links(${item} found)
      endif()
    else()
      list(APPEND found ${item})
    endif()
  endforeach()
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()

function(quelt_write_linked_components file)
  set(all)
  foreach(target IN LISTS ARGN)
    if(TARGET ${target})
      set(links)
      _quelt_collect_links(${target} links)
      list(APPEND all ${links})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES all)
  list(SORT all)
  list(JOIN all "\n" text)
  file(WRITE ${file} "${text}\n")
endfunction()

# Component name and the file that holds its licence text, in the order of
# the licences dialog. Debian's copyright files carry the texts of the
# libraries it provides; the npm packages bring their own.
set(QUELT_NOTICE_SOURCES
  "PlayCanvas Engine|${PROJECT_SOURCE_DIR}/node_modules/playcanvas/LICENSE"
  "Intel Embree|/usr/share/doc/libembree3-3/copyright"
  "Intel Embree (Apache License 2.0)|/usr/share/common-licenses/Apache-2.0"
  "meshoptimizer|/usr/share/doc/libmeshoptimizer-dev/copyright"
  "Qt|/usr/share/doc/libqt6core6/copyright"
  "Qt WebEngine|/usr/share/doc/libqt6webenginecore6/copyright"
  "GNU Lesser General Public License v3 (Qt)|/usr/share/common-licenses/LGPL-3"
  "GNU General Public License v3 (which the LGPL extends)|/usr/share/common-licenses/GPL-3"
  "oneTBB|/usr/share/doc/libtbb12/copyright"
  "JSON for Modern C++|/usr/share/doc/nlohmann-json3-dev/copyright"
  "libzip|/usr/share/doc/libzip4/copyright"
  "libsodium|/usr/share/doc/libsodium23/copyright"
  "CLI11|/usr/share/doc/libcli11-dev/copyright"
  "PlayCanvas Observer|${PROJECT_SOURCE_DIR}/node_modules/@playcanvas/observer/LICENSE"
  "three.js|${PROJECT_SOURCE_DIR}/node_modules/three/LICENSE"
  "fflate|${PROJECT_SOURCE_DIR}/node_modules/fflate/LICENSE"
  "Draco|/usr/share/doc/libdraco7/copyright"
  "Draco (Apache License 2.0)|/usr/share/common-licenses/Apache-2.0"
  "Basis Universal (Apache License 2.0)|/usr/share/common-licenses/Apache-2.0"
)

function(quelt_write_notices file)
  set(text "Third-party software in Quelt AO Baker: the full licence texts.\n")
  foreach(entry IN LISTS QUELT_NOTICE_SOURCES)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 name)
    list(GET parts 1 source)
    if(NOT EXISTS "${source}")
      message(FATAL_ERROR "The licence text of ${name} is missing: ${source} (run scripts/install-deps.sh and npm ci)")
    endif()
    file(READ "${source}" body)
    string(APPEND text "\n==================================================================\n${name}\n==================================================================\n\n${body}")
  endforeach()
  # rhino3dm ships no licence file beside its build; its licence is MIT.
  string(APPEND text "\n==================================================================\nrhino3dm\n==================================================================\n\n"
    "Copyright (c) Robert McNeel & Associates\n\nLicensed under the MIT License: the text is the one in the three.js section above, "
    "with this copyright line.\n")
  file(WRITE ${file} "${text}")
endfunction()
