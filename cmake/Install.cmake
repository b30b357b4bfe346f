# What `cmake --install` puts on a system: the command a11y-bridge in PATH, the
# bridge of each desktop that this build has beside each other in the
# package's libexec folder (the command picks one), the filter host, the man
# pages and the documentation for host developers. The simulated desktop, the
# tests and the benchmarks stay in the build tree.
# `installed-programs` builds just what is installed, for a package build.
add_custom_target(installed-programs)
install(TARGETS a11y-bridge bridge-filter RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
add_dependencies(installed-programs a11y-bridge bridge-filter)
foreach(desktop_bridge bridge-linux bridge-wayland bridge-kde bridge-gnome)
  if(TARGET ${desktop_bridge})
    install(TARGETS ${desktop_bridge} RUNTIME DESTINATION ${BRIDGE_BACKENDS_DIR})
    add_dependencies(installed-programs ${desktop_bridge})
  endif()
endforeach()
# KWin offers fake input only to a program that a desktop file in an
# applications folder names by its exact path: this one names the installed
# bridge-kde.
if(TARGET bridge-kde)
  set(kde_desktop_file ${PROJECT_BINARY_DIR}/${BRIDGE_PACKAGE}-kde.desktop)
  file(WRITE ${kde_desktop_file}
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Accessibility bridge for KDE Plasma\n"
    "Comment=Lets the accessibility bridge type and paste on Plasma's Wayland session\n"
    "Exec=${BRIDGE_BACKENDS_DIR}/bridge-kde\n"
    "NoDisplay=true\n"
    "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,org_kde_plasma_window_management\n")
  install(FILES ${kde_desktop_file} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
endif()
# The X11 bridge's file panels: a module it loads from beside itself.
if(TARGET bridge_linux_panels)
  install(TARGETS bridge_linux_panels LIBRARY DESTINATION ${BRIDGE_BACKENDS_DIR})
  add_dependencies(installed-programs bridge_linux_panels)
endif()
# The GNOME bridge's shell extension, where GNOME Shell looks for the system's extensions, in the
# module format of the shell it is built for: BRIDGE_GNOME_SHELL_FORMAT 43 (GNOME Shell 43, 44) or
# 45 (ES modules, GNOME Shell 45 and later); by default the format of the gnome-shell found here,
# else 43.
if(TARGET bridge-gnome)
  if(NOT BRIDGE_GNOME_SHELL_FORMAT)
    set(BRIDGE_GNOME_SHELL_FORMAT 43)
    find_program(gnome_shell_program gnome-shell)
    if(gnome_shell_program)
      execute_process(COMMAND ${gnome_shell_program} --version OUTPUT_VARIABLE gnome_shell_version
        ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(gnome_shell_version MATCHES "([0-9]+)\\.[0-9.]+$" AND CMAKE_MATCH_1 GREATER_EQUAL 45)
        set(BRIDGE_GNOME_SHELL_FORMAT 45)
      endif()
    endif()
  endif()
  set(gnome_extension_folder ${CMAKE_BINARY_DIR}/gnome-shell-extension)
  set(gnome_extension_source ${PROJECT_SOURCE_DIR}/main/platform/linux/gnome/extension)
  add_custom_command(OUTPUT ${gnome_extension_folder}/extension.js ${gnome_extension_folder}/metadata.json
    COMMAND ${gnome_extension_source}/assemble ${BRIDGE_GNOME_SHELL_FORMAT} ${gnome_extension_folder}
    DEPENDS ${gnome_extension_source}/assemble ${gnome_extension_source}/service.js
      ${gnome_extension_source}/extension-${BRIDGE_GNOME_SHELL_FORMAT}.js ${gnome_extension_source}/metadata.json
    COMMENT "Putting the GNOME Shell extension together for format ${BRIDGE_GNOME_SHELL_FORMAT}")
  add_custom_target(gnome-shell-extension ALL
    DEPENDS ${gnome_extension_folder}/extension.js ${gnome_extension_folder}/metadata.json)
  add_dependencies(installed-programs gnome-shell-extension)
  install(FILES ${gnome_extension_folder}/metadata.json ${gnome_extension_folder}/extension.js
    DESTINATION ${CMAKE_INSTALL_DATADIR}/gnome-shell/extensions/bridge-shell@bridge)
endif()
install(FILES docs/man/a11y-bridge.1 docs/man/bridge-filter.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES
  README.md
  docs/hosts.md
  docs/linux.md
  docs/protocol.md
  docs/protocol.schema.json
  docs/using-linux.md
  docs/wayland.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
