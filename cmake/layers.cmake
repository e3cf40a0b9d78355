# Layers: one static library per folder of src/ (orvane_<folder>).
# Bottom to top:
#   text -> records -> rpc (+ platform); text, platform -> log -> discovery
#   rpc, discovery, log -> web -> app
#   window (beside the back end: text, platform) -> app; its hosts also log
# Each library sees only its own headers and those of the libraries it links:
# every layer has its own include root (${CMAKE_BINARY_DIR}/layers/<name>)
# holding one link, <name> -> src/<name>, so "web/hub.h" cannot even be found
# from rpc. Platform files carry a suffix: _posix / _win for system calls,
# _gtk / _win for the window host; adding a platform means adding files, not
# editing these.
set(ORVANE_LAYER_ROOT ${CMAKE_BINARY_DIR}/layers)
function(orvane_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 L "" "" "DEPENDS")
  set(root ${ORVANE_LAYER_ROOT}/${name})
  file(MAKE_DIRECTORY ${root})
  if(NOT EXISTS ${root}/${name})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${name} ${root}/${name} SYMBOLIC)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_gtk\\.cpp$")
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_posix\\.cpp$|/src/window/window_host[^/]*_win\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_win\\.cpp$")
  endif()
  if(sources)
    add_library(orvane_${name} STATIC ${sources})
    target_include_directories(orvane_${name} PUBLIC ${root})
    target_link_libraries(orvane_${name} PUBLIC ${L_DEPENDS})
    orvane_warnings(orvane_${name})
  else()
    add_library(orvane_${name} INTERFACE)
    target_include_directories(orvane_${name} INTERFACE ${root})
    target_link_libraries(orvane_${name} INTERFACE ${L_DEPENDS})
  endif()
endfunction()

orvane_layer(text DEPENDS Boost::json)
orvane_layer(platform DEPENDS Threads::Threads)
target_compile_definitions(orvane_platform PUBLIC $<$<BOOL:${ORVANE_DEV_WINDOW}>:ORVANE_DEV_WINDOW=1>)
if(WIN32)
  # Every program of the build links the system libraries the layers call.
  target_link_libraries(orvane_platform PUBLIC iphlpapi ws2_32 mswsock advapi32 bcrypt dbgeng)
  # The stack trace of the bridge's recovery step through the debug help library.
  target_compile_definitions(orvane_platform PUBLIC BOOST_STACKTRACE_USE_WINDBG_CACHED)
endif()
orvane_layer(log DEPENDS orvane_text orvane_platform)
orvane_layer(records DEPENDS orvane_text launcher_proto Boost::json protobuf::libprotobuf)
orvane_layer(rpc DEPENDS orvane_records orvane_platform gRPC::grpc++)
orvane_layer(discovery DEPENDS orvane_log Boost::json)
orvane_layer(web DEPENDS orvane_rpc orvane_discovery orvane_log)
orvane_layer(window DEPENDS orvane_text orvane_platform)
orvane_layer(app DEPENDS orvane_web orvane_window)
target_compile_definitions(orvane_app PUBLIC
  ORVANE_BUILD_VERSION="${ORVANE_BUILD_VERSION}" ORVANE_BUILD_DATE="${ORVANE_BUILD_DATE}")
