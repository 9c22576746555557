# Helpers shared by every folder: one library per layer, one test program per test folder.

# brenvik_add_layer(<target> [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# Builds every .cpp of the calling folder into a static library. A folder that holds no source
# yet becomes an interface library, so that targets depending on it still configure.
function(brenvik_add_layer target)
  cmake_parse_arguments(ARG "" "" "PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    target_compile_options(${target} PRIVATE ${BRENVIK_WARNINGS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${target} INTERFACE ${ARG_PUBLIC_DEPS} ${ARG_PRIVATE_DEPS})
  endif()
endfunction()

# brenvik_add_tests(<target> LIBS ...)
# Builds every *_test.cpp of the calling folder into one GoogleTest program and registers its
# tests with CTest, each with $BRENVIK_SOURCE_DIR set to the source tree. Does nothing while the
# folder holds no test. (One variable only: a list here would be split into property names.)
function(brenvik_add_tests target)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${target} PRIVATE ${BRENVIK_WARNINGS})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "BRENVIK_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
