# Target helpers: every library, test, benchmark and fuzz target goes through these so
# that language level, warnings, PIC and output folders are set in one place.
include_guard(GLOBAL)

set(QV_OUTPUT_DIR ${CMAKE_BINARY_DIR}/bin)

function(_qv_common_settings target)
  target_compile_features(${target} PUBLIC cxx_std_20)
  set_target_properties(${target} PROPERTIES
    CXX_EXTENSIONS OFF
    POSITION_INDEPENDENT_CODE ON
    RUNTIME_OUTPUT_DIRECTORY ${QV_OUTPUT_DIR}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # Source locations (assertion messages) name files relative to the source tree, not
  # the folder the build happened to run in.
  target_compile_options(${target} PRIVATE -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
endfunction()

# qv_add_library(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# A shared library with alias Qv::<name>; its headers are found as
# "Platform/...", "Components/..." and "Packages/..." from the source root.
function(qv_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  add_library(Qv::${name} ALIAS ${name})
  _qv_common_settings(${name})
  # Calls inside a library bind to its own definitions (nobody interposes them), so the
  # compiler may inline and call them directly instead of through the PLT.
  target_compile_options(${name} PRIVATE -fno-semantic-interposition)
  # Installed libraries find each other beside themselves, wherever the prefix is.
  set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR}
    EXPORT_NAME ${name} INSTALL_RPATH "$ORIGIN")
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:include/qv>)
  if(ARG_PUBLIC_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS})
  endif()
  if(ARG_PRIVATE_DEPS)
    target_link_libraries(${name} PRIVATE ${ARG_PRIVATE_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY QV_LIBRARIES ${name})
endfunction()

# The headers that are installed (and so host-facing): every .h in the libraries'
# folders except the private ones (*_Impl.h, detail/ folders).
function(qv_installed_headers out)
  get_property(libs GLOBAL PROPERTY QV_LIBRARIES)
  set(globs)
  foreach(lib ${libs})
    get_target_property(dir ${lib} SOURCE_DIR)
    list(APPEND globs ${dir}/*.h)
  endforeach()
  file(GLOB_RECURSE headers LIST_DIRECTORIES false ${globs})
  list(FILTER headers EXCLUDE REGEX "_Impl\\.h$|/detail/")
  list(SORT headers)
  set(${out} ${headers} PARENT_SCOPE)
endfunction()

# qv_header_check(): an object library with one translation unit per installed header
# that includes the header twice and nothing else, so a header that does not stand alone
# (or lacks its include guard) fails the build.
function(qv_header_check)
  qv_installed_headers(headers)
  get_property(libs GLOBAL PROPERTY QV_LIBRARIES)
  set(sources)
  foreach(hdr ${headers})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${hdr})
    string(MAKE_C_IDENTIFIER ${rel} id)
    set(tu ${CMAKE_BINARY_DIR}/header_check/${id}.cpp)
    file(CONFIGURE OUTPUT ${tu} CONTENT "#include \"${rel}\"\n#include \"${rel}\"\n")
    list(APPEND sources ${tu})
  endforeach()
  add_library(qv_header_check OBJECT ${sources})
  _qv_common_settings(qv_header_check)
  foreach(lib ${libs})
    target_include_directories(qv_header_check PRIVATE $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
    # the compile options and definitions a host gets from the library (ICU, PCRE2...)
    target_link_libraries(qv_header_check PRIVATE ${lib})
  endforeach()
endfunction()

# qv_add_tests(<name> SOURCES ... DEPS ...): one GoogleTest executable, each TEST a
# ctest entry.
function(qv_add_tests name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  _qv_common_settings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE QV_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TZ=Europe/Berlin")
endfunction()

# qv_add_bench(<name> SOURCES ... DEPS ...): a Google Benchmark program.
function(qv_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  _qv_common_settings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()

# qv_add_fuzz(<name> SOURCES ... DEPS ...): a libFuzzer target under clang; under g++ the
# same entry point linked to a replay main that runs the seed files, registered in ctest.
function(qv_add_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;SEEDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  _qv_common_settings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND QV_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    # scripts/fuzz reads the seed folders from here: their names need not match the target's
    file(WRITE ${CMAKE_BINARY_DIR}/fuzz-seeds/${name} "${ARG_SEEDS}")
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/ReplayMain.cpp)
    if(ARG_SEEDS)
      add_test(NAME ${name}.replay COMMAND ${name} ${ARG_SEEDS})
    endif()
  endif()
endfunction()

# qv_layering_check(): writes the manifest of every library and executable (sources and
# declared Qv link dependencies, read from the targets; the library folders in their
# layering order) and registers the ctest entry qv_layering, which fails on any include
# edge outside those dependencies and on any link against the layering order.
function(_qv_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _qv_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(_qv_qv_deps target property out)
  get_property(libs GLOBAL PROPERTY QV_LIBRARIES)
  get_target_property(deps ${target} ${property})
  set(result)
  if(deps)
    foreach(d ${deps})
      string(REGEX REPLACE "^Qv::" "" d "${d}")
      if(d IN_LIST libs)
        list(APPEND result ${d})
      endif()
    endforeach()
  endif()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

function(qv_layering_check)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  get_property(libs GLOBAL PROPERTY QV_LIBRARIES)
  _qv_collect_targets(${PROJECT_SOURCE_DIR} targets)
  set(manifest "root ${PROJECT_SOURCE_DIR}\n")
  foreach(dir ${QV_LIBRARY_FOLDERS})
    string(APPEND manifest "layer ${PROJECT_SOURCE_DIR}/${dir}\n")
  endforeach()
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(t IN_LIST libs)
      get_target_property(dir ${t} SOURCE_DIR)
      string(APPEND manifest "lib ${t} ${dir}\n")
      _qv_qv_deps(${t} INTERFACE_LINK_LIBRARIES pub)
      foreach(d ${pub})
        string(APPEND manifest "pub ${t} ${d}\n")
      endforeach()
    elseif(type STREQUAL "EXECUTABLE")
      string(APPEND manifest "exe ${t}\n")
    else()
      continue()
    endif()
    _qv_qv_deps(${t} LINK_LIBRARIES all)
    foreach(d ${all})
      string(APPEND manifest "priv ${t} ${d}\n")
    endforeach()
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(srcs ${t} SOURCES)
    foreach(s ${srcs})
      if(NOT IS_ABSOLUTE ${s})
        set(s ${dir}/${s})
      endif()
      string(APPEND manifest "src ${t} ${s}\n")
    endforeach()
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/layering-manifest.txt "${manifest}")
  add_test(NAME qv_layering
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/check_layering.py ${CMAKE_BINARY_DIR}/layering-manifest.txt)
endfunction()
