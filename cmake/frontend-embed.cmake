# The front end (frontend/dist) and the third-party notices, embedded into
# the program as generated C++ (${GEN_DIR}/embedded_files.cpp, compiled into
# the window host) by tools/embed/embed_gen.cpp.
#   in:  GEN_DIR, ORVANE_BUILD_FRONTEND, ORVANE_WIN_DEPS_DIR / ORVANE_MINGW_TRIPLET (Windows)
#   out: ORVANE_EMBEDDED_SOURCES, NOTICES (the notices file, also installed)

# The generator runs on the build machine: in a cross build it is built
# with the host's compiler.
if(WIN32)
  find_program(ORVANE_HOST_CXX NAMES c++ g++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
  set(EMBED_GEN ${CMAKE_BINARY_DIR}/host/orvane_embed_gen)
  add_custom_command(
    OUTPUT ${EMBED_GEN}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
    COMMAND ${ORVANE_HOST_CXX} -std=c++20 -O2 ${ORVANE_WARNING_FLAGS} -o ${EMBED_GEN}
            ${CMAKE_SOURCE_DIR}/tools/embed/embed_gen.cpp
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/embed/embed_gen.cpp
    COMMENT "Building the embedding tool for the build machine")
else()
  add_executable(orvane_embed_gen tools/embed/embed_gen.cpp)
  orvane_warnings(orvane_embed_gen)
  set(EMBED_GEN orvane_embed_gen)
endif()

set(FRONTEND_DIR ${CMAKE_SOURCE_DIR}/frontend)
set(FRONTEND_STAMP ${CMAKE_BINARY_DIR}/frontend-dist.stamp)
if(ORVANE_BUILD_FRONTEND)
  file(GLOB_RECURSE FRONTEND_INPUTS CONFIGURE_DEPENDS
       ${FRONTEND_DIR}/src/* ${FRONTEND_DIR}/public/*)
  list(APPEND FRONTEND_INPUTS ${FRONTEND_DIR}/index.html ${FRONTEND_DIR}/vite.config.js
       ${FRONTEND_DIR}/package.json ${FRONTEND_DIR}/package-lock.json)
  find_program(NPM npm REQUIRED)
  add_custom_command(
    OUTPUT ${FRONTEND_STAMP}
    COMMAND ${NPM} run build --silent
    COMMAND ${CMAKE_COMMAND} -E touch ${FRONTEND_STAMP}
    DEPENDS ${FRONTEND_INPUTS}
    WORKING_DIRECTORY ${FRONTEND_DIR}
    COMMENT "Building the front end (frontend/dist)")
else()
  # Someone else builds frontend/dist (the Linux tree, for the Windows
  # builds): embed it again whenever its files change.
  file(GLOB_RECURSE FRONTEND_DIST_FILES CONFIGURE_DEPENDS ${FRONTEND_DIR}/dist/*)
  add_custom_command(OUTPUT ${FRONTEND_STAMP} COMMAND ${CMAKE_COMMAND} -E touch ${FRONTEND_STAMP}
                     DEPENDS ${FRONTEND_DIST_FILES})
endif()
# The program's third-party notices (scripts/notices.mjs): installed beside
# it and embedded as the page's notices.txt in place of the page's own list.
find_program(NODE node REQUIRED NO_CMAKE_FIND_ROOT_PATH)
set(NOTICES ${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt)
if(WIN32)
  set(NOTICES_ARGS --program windows --win-deps ${ORVANE_WIN_DEPS_DIR} --triplet ${ORVANE_MINGW_TRIPLET}
                   --webview2 ${CMAKE_SOURCE_DIR}/third_party/webview2/NOTICE.md --crlf)
else()
  set(NOTICES_ARGS --program linux)
endif()
add_custom_command(
  OUTPUT ${NOTICES}
  COMMAND ${NODE} ${CMAKE_SOURCE_DIR}/scripts/notices.mjs ${NOTICES_ARGS} --version ${PROJECT_VERSION}
          --frontend ${FRONTEND_DIR} --out ${NOTICES}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/notices.mjs ${FRONTEND_DIR}/package-lock.json
          ${CMAKE_SOURCE_DIR}/third_party/webview2/NOTICE.md
  COMMENT "Writing the third-party notices")
set(PAGE_DIR ${CMAKE_BINARY_DIR}/page)
add_custom_command(
  OUTPUT ${GEN_DIR}/embedded_files.cpp
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${PAGE_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${FRONTEND_DIR}/dist ${PAGE_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${NOTICES} ${PAGE_DIR}/notices.txt
  COMMAND ${EMBED_GEN} ${PAGE_DIR} ${GEN_DIR}/embedded_files.cpp
  DEPENDS ${EMBED_GEN} ${FRONTEND_STAMP} ${NOTICES}
  COMMENT "Embedding frontend/dist and the notices into the program")
set(ORVANE_EMBEDDED_SOURCES ${GEN_DIR}/embedded_files.cpp)
