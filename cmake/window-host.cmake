# The window host: the native window and its web view (WebKitGTK on Linux,
# WebView2 on Windows) with the embedded page, as orvane_window_host.
# Platform files: src/window/*_gtk.cpp, src/window/window_host*_win.cpp (the
# other _win files of src/window are in the window layer).
#   in: ORVANE_EMBEDDED_SOURCES
if(WIN32)
  # The released WebView2 SDK headers (third_party/webview2, see its
  # NOTICE.md); they define the interface IDs themselves. The runtime is
  # found on the machine, no loader library is linked.
  add_library(orvane_webview_sdk INTERFACE)
  target_include_directories(orvane_webview_sdk SYSTEM INTERFACE ${CMAKE_SOURCE_DIR}/third_party/webview2)
  file(GLOB WINDOW_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/window/window_host*_win.cpp)
  add_library(orvane_window_host STATIC ${WINDOW_HOST_SOURCES} ${ORVANE_EMBEDDED_SOURCES})
  target_link_libraries(orvane_window_host PUBLIC orvane_window orvane_log orvane_webview_sdk
                        ole32 shell32 shlwapi user32 gdi32 comdlg32 uuid)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(WEBVIEW REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  file(GLOB WINDOW_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/window/*_gtk.cpp)
  add_library(orvane_window_host STATIC ${WINDOW_HOST_SOURCES} ${ORVANE_EMBEDDED_SOURCES})
  target_link_libraries(orvane_window_host PUBLIC orvane_window orvane_log PkgConfig::WEBVIEW)
endif()
# The host's own files are warned about; the generated page is not.
set_source_files_properties(${WINDOW_HOST_SOURCES} PROPERTIES COMPILE_OPTIONS "${ORVANE_WARNING_FLAGS}")
