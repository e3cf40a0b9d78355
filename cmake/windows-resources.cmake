# The Windows program's resources: icon, version record and manifest
# (packaging/windows/), compiled by windres into the program.
#   out: ORVANE_GUI_RESOURCES (the .rc to add to orvane-gui)
# The manifest names the processor architecture of the build.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(ORVANE_MANIFEST_ARCH amd64)
else()
  set(ORVANE_MANIFEST_ARCH x86)
endif()
set(RES_DIR ${CMAKE_BINARY_DIR}/resources)
file(READ ${CMAKE_SOURCE_DIR}/packaging/windows/orvane-gui.manifest manifest_text)
string(REPLACE "processorArchitecture=\"x86\"" "processorArchitecture=\"${ORVANE_MANIFEST_ARCH}\""
       manifest_text "${manifest_text}")
file(WRITE ${RES_DIR}/orvane-gui.manifest "${manifest_text}")
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/orvane-gui.rc ${RES_DIR}/orvane-gui.rc COPYONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/orvane-gui.ico ${RES_DIR}/orvane-gui.ico COPYONLY)
set(ORVANE_GUI_RESOURCES ${RES_DIR}/orvane-gui.rc)
