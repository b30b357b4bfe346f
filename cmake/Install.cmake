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
# The GNOME bridge's shell extension, where GNOME Shell looks for the system's extensions.
if(TARGET bridge-gnome)
  install(FILES main/platform/linux/gnome/extension/metadata.json main/platform/linux/gnome/extension/extension.js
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
