# Small helpers shared by every directory of the build.

# Warnings on for our own targets.
function(tal_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()

# A static library from every .cpp below <dir>/src, with <dir>/include public.
#   tal_library(<name> [LIBS <libs...>])
function(tal_library name)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/*.c)
  if(NOT srcs)  # a library whose first sources have not landed yet
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${srcs} "// no sources yet\n")
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${name} PUBLIC ${A_LIBS})
  tal_warnings(${name})
endfunction()

# Test sources are compiled without optimisation: most of the suite's build
# time is spent on them, and the code they test is built as in the programs.
function(tal_test_flags target)
  target_compile_options(${target} PRIVATE -O0)
endfunction()

# One GoogleTest program per test source, registered with CTest.
#   tal_add_test(<source.cpp> [LIBS <libs...>] [PROPERTIES <ctest props...>])
function(tal_add_test src)
  cmake_parse_arguments(A "" "" "LIBS;PROPERTIES" ${ARGN})
  get_filename_component(base ${src} NAME_WE)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix ${rel})
  set(target ${prefix}_${base})
  add_executable(${target} ${src})
  target_link_libraries(${target} PRIVATE ${A_LIBS} tal_testsupport GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TAL_TEST_OUTPUT_DIRECTORY})
  tal_warnings(${target})
  tal_test_flags(${target})
  gtest_discover_tests(${target} TEST_PREFIX "${target}." DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 900 ${A_PROPERTIES})
endfunction()

# Every tests/test_*.cpp of the current directory goes into one test program
# (<dir>_tests), so a directory links once however many test files it has;
# test files keep their helpers in anonymous namespaces for that reason.  A
# test file with its own main() (one that also plays a child program) stays a
# program of its own.
#   tal_add_tests([LIBS <libs...>] [PROPERTIES <ctest props...>])
function(tal_add_tests)
  cmake_parse_arguments(A "" "" "LIBS;PROPERTIES" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_*.cpp)
  set(shared "")
  foreach(t IN LISTS tests)
    file(STRINGS ${t} own_main REGEX "^int main\\(")
    if(own_main)
      tal_add_test(${t} LIBS ${A_LIBS} PROPERTIES ${A_PROPERTIES})
    else()
      list(APPEND shared ${t})
    endif()
  endforeach()
  if(NOT shared)
    return()
  endif()
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix ${rel})
  set(target ${prefix}_tests)
  add_executable(${target} ${shared})
  target_link_libraries(${target} PRIVATE ${A_LIBS} tal_testsupport GTest::gtest GTest::gtest_main Threads::Threads)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TAL_TEST_OUTPUT_DIRECTORY})
  tal_warnings(${target})
  tal_test_flags(${target})
  gtest_discover_tests(${target} TEST_PREFIX "${prefix}." DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 900 ${A_PROPERTIES})
endfunction()
