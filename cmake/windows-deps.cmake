# The Windows build's dependencies, in place of the host's CMake packages:
#   ORVANE_WIN_DEPS_DIR  an unpacked grpc-1.51.1-<triplet> tree (include/, lib/)
#                        as scripts/windows-deps.sh or ../shared/win-deps provide it
#   ORVANE_BOOST_INCLUDE a directory holding only a "boost" link to the host's
#                        platform-neutral Boost headers (never all of /usr/include)
# Code generation runs the host's protoc and grpc_cpp_plugin, which match
# these sources (protobuf 3.21.12, gRPC 1.51.1).
if(NOT ORVANE_WIN_DEPS_DIR OR NOT EXISTS ${ORVANE_WIN_DEPS_DIR}/lib/libgrpc++_unsecure.a)
  message(FATAL_ERROR "ORVANE_WIN_DEPS_DIR must name an unpacked gRPC tree for ${CMAKE_SYSTEM_PROCESSOR} "
                      "(scripts/build-windows.sh sets it up)")
endif()
if(NOT ORVANE_BOOST_INCLUDE)
  set(ORVANE_BOOST_INCLUDE ${CMAKE_BINARY_DIR}/boost-include)
  file(MAKE_DIRECTORY ${ORVANE_BOOST_INCLUDE})
  file(CREATE_LINK /usr/include/boost ${ORVANE_BOOST_INCLUDE}/boost SYMBOLIC)
endif()

file(GLOB ORVANE_WIN_DEP_LIBS ${ORVANE_WIN_DEPS_DIR}/lib/*.a)
set(ORVANE_WIN_SYSTEM_LIBS z ws2_32 mswsock crypt32 iphlpapi advapi32 bcrypt dbghelp)

# gRPC and protobuf: every static library in one group, so that the order
# among them does not matter.
add_library(orvane_win_grpc INTERFACE)
target_include_directories(orvane_win_grpc SYSTEM INTERFACE ${ORVANE_WIN_DEPS_DIR}/include)
target_link_libraries(orvane_win_grpc INTERFACE
  -Wl,--start-group ${ORVANE_WIN_DEP_LIBS} -Wl,--end-group ${ORVANE_WIN_SYSTEM_LIBS})
add_library(gRPC::grpc++ ALIAS orvane_win_grpc)
add_library(protobuf::libprotobuf ALIAS orvane_win_grpc)

# Boost: headers only; Boost.JSON's implementation is compiled into one of
# the program's own files (src/text/boost_json_win.cpp).
add_library(orvane_win_boost INTERFACE)
target_include_directories(orvane_win_boost SYSTEM INTERFACE ${ORVANE_BOOST_INCLUDE})
target_compile_definitions(orvane_win_boost INTERFACE BOOST_JSON_NO_LIB BOOST_CONTAINER_NO_LIB)
target_link_libraries(orvane_win_boost INTERFACE ws2_32 mswsock)
add_library(Boost::json ALIAS orvane_win_boost)

find_program(ORVANE_HOST_PROTOC protoc REQUIRED)
find_program(ORVANE_HOST_GRPC_PLUGIN grpc_cpp_plugin REQUIRED)
add_executable(protobuf::protoc IMPORTED)
set_target_properties(protobuf::protoc PROPERTIES IMPORTED_LOCATION ${ORVANE_HOST_PROTOC})
add_executable(gRPC::grpc_cpp_plugin IMPORTED)
set_target_properties(gRPC::grpc_cpp_plugin PROPERTIES IMPORTED_LOCATION ${ORVANE_HOST_GRPC_PLUGIN})
