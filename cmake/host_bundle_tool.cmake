# The bundle tool for a cross build, which cannot run what it compiles: the same tree built for
# the host under <build>/host (the host's compilers, no tests or benchmarks, the tool's target
# only), as a step of the build itself, so that the cross build's configure and build need
# nothing built by hand first. The tool is then the imported target brimly_bundle_tool.
include_guard(GLOBAL)
include(ExternalProject)

set(BRIMLY_HOST_CXX_COMPILER "g++" CACHE STRING "The host's C++ compiler, for the build's own tools")
set(BRIMLY_HOST_C_COMPILER "gcc" CACHE STRING "The host's C compiler, for the build's own tools")

set(host_binary_dir "${CMAKE_BINARY_DIR}/host")
set(host_tool "${host_binary_dir}/inspector/tools/bundle/brimly_bundle_tool")
ExternalProject_Add(brimly_host_tools
  SOURCE_DIR "${PROJECT_SOURCE_DIR}"
  BINARY_DIR "${host_binary_dir}"
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_CXX_COMPILER=${BRIMLY_HOST_CXX_COMPILER}
             -DCMAKE_C_COMPILER=${BRIMLY_HOST_C_COMPILER}
             -DBRIMLY_WERROR=${BRIMLY_WERROR}
             -DBRIMLY_BUILD_TESTS=OFF
             -DBRIMLY_BUILD_BENCH=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target brimly_bundle_tool
  INSTALL_COMMAND ""
  # Its own build decides whether anything changed; the step itself runs each time.
  BUILD_ALWAYS ON
  BUILD_BYPRODUCTS "${host_tool}"
  USES_TERMINAL_BUILD ON)

add_executable(brimly_bundle_tool IMPORTED GLOBAL)
set_target_properties(brimly_bundle_tool PROPERTIES IMPORTED_LOCATION "${host_tool}")
