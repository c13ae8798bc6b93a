# What `cmake --install` puts into a prefix on Linux: the builds the tree defines, velmora-check,
# the comparison runner with its velmora-compare launcher and X server helpers, the manual pages,
# the README and the topic pages of docs/ it links to. The installed programs need nothing from
# the source tree.
include(GNUInstallDirs)

get_property(velmora_builds GLOBAL PROPERTY VELMORA_BUILDS)
install(TARGETS ${velmora_builds} velmora-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The runner is pure Python and the same on every architecture; the shell helpers that find a
# display or start a private X server are run by its launcher, not by users.
set(velmora_python_dir ${CMAKE_INSTALL_DATADIR}/velmora/python)
set(velmora_helper_dir ${CMAKE_INSTALL_LIBEXECDIR}/velmora)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/compare/velmora_compare DESTINATION ${velmora_python_dir}
  PATTERN __pycache__ EXCLUDE)
# The runner reads the program's texts from core/texts.hpp beside its package's folder.
install(FILES ${PROJECT_SOURCE_DIR}/core/texts.hpp DESTINATION ${CMAKE_INSTALL_DATADIR}/velmora/core)
# with_display.sh looks for x_server.sh beside itself once installed.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/compare/with_display.sh ${PROJECT_SOURCE_DIR}/compare/x_server.sh
  DESTINATION ${velmora_helper_dir})

# The launcher finds the runner and the helpers relative to its own folder, so a prefix can be
# moved or packaged after installation.
file(RELATIVE_PATH velmora_python_from_bin /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${velmora_python_dir})
file(RELATIVE_PATH velmora_helpers_from_bin /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${velmora_helper_dir})
configure_file(${PROJECT_SOURCE_DIR}/compare/velmora-compare.in ${PROJECT_BINARY_DIR}/velmora-compare @ONLY)
install(PROGRAMS ${PROJECT_BINARY_DIR}/velmora-compare DESTINATION ${CMAKE_INSTALL_BINDIR})

# One page for all builds: the other builds' pages are links to velmora(1).
set(velmora_man1_dir ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/man/velmora.1 ${PROJECT_SOURCE_DIR}/man/velmora-check.1
  ${PROJECT_SOURCE_DIR}/man/velmora-compare.1 DESTINATION ${velmora_man1_dir})
foreach(build IN LISTS velmora_builds)
  if(NOT build STREQUAL "velmora")
    # Announced and listed in install_manifest.txt like the files install() copies.
    set(link "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${velmora_man1_dir}/${build}.1")
    install(CODE "message(STATUS \"Installing: ${link} -> velmora.1\")
      file(CREATE_LINK velmora.1 \"${link}\" SYMBOLIC)
      list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"${link}\")")
  endif()
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Beside the README, so that its links to docs/*.md hold in the installed copy.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs DESTINATION ${CMAKE_INSTALL_DOCDIR})
