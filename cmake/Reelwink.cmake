# Helpers shared by the folder CMakeLists files. Folders glob their sources so that
# adding a file never needs an edit here.

# rw_library(NAME [DEPS target...] [EXCLUDE regex...]) : a static library from the *.cpp of
# this folder, without the files whose paths match an EXCLUDE expression.
# The include root is src/, so headers are included as "foundation/StringUtils.h".
function(rw_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(pattern ${ARG_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "${pattern}")
  endforeach()
  if(srcs)
    add_library(rw_${name} STATIC ${srcs})
    target_include_directories(rw_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(rw_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(rw_${name} INTERFACE)
    target_include_directories(rw_${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(rw_${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# rw_tests(NAME [LIBS target...]) : test executables from the files of this folder.
#   *_test.cpp      label unit         (no network beyond loopback, no display)
#   *_itest.cpp     label integration  (loopback servers, real ffmpeg, child processes)
#   *_guitest.cpp   label gui          (a private Xvfb; built only with GNUstep)
# Sources under support/ of this folder are linked into each executable.
function(rw_tests name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  foreach(kind unit integration gui)
    if(kind STREQUAL "unit")
      set(pattern "_test.cpp")
    elseif(kind STREQUAL "integration")
      set(pattern "_itest.cpp")
    else()
      set(pattern "_guitest.cpp")
      if(NOT RW_BUILD_GUI)
        continue()
      endif()
    endif()
    file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*${pattern})
    if(NOT files)
      continue()
    endif()
    set(exe test_${name}_${kind})
    add_executable(${exe} ${files} ${support})
    target_link_libraries(${exe} PRIVATE ${ARG_LIBS} rw_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${exe} PRIVATE RW_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                               RW_BINARY_DIR="${CMAKE_BINARY_DIR}")
    # No test may ever power the machine off, whatever it links or starts.
    gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST
                         PROPERTIES LABELS "${kind};${name}" TIMEOUT 600
                                    ENVIRONMENT "REELWINK_NO_SHUTDOWN=1")
  endforeach()
endfunction()

# rw_use_program_allocator(TARGET) : the executable allocates with mimalloc, which hands a block
# freed on another thread back to the thread that owns it. glibc's per-thread caches keep such a
# block where it was freed, and two threads then write the same cache lines: script calls on
# several threads stopped scaling. Sanitizer builds keep the sanitizer's allocator.
function(rw_use_program_allocator target)
  if(NOT RW_SANITIZE AND NOT RW_FUZZ)
    # Linked for its malloc and free alone, which no object file names.
    target_link_options(${target} PRIVATE LINKER:--no-as-needed)
    target_link_libraries(${target} PRIVATE mimalloc)
  endif()
endfunction()

# rw_console_tool(TARGET) : a console tool carries the C++ runtime (libstdc++, libgcc) in
# itself. Otherwise the dynamic loader binds thousands of libstdc++ symbols at every start, a
# quarter of what a small download with the tool costs. Sound only while no shared library the
# tool loads needs libstdc++ itself (two runtimes in one process): the test
# ConsoleTools.OneCppRuntime checks that. Sanitizer and fuzz builds keep their own runtimes.
if(NOT RW_SANITIZE AND NOT RW_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(RW_CONSOLE_TOOL_OWN_RUNTIME ON)
else()
  set(RW_CONSOLE_TOOL_OWN_RUNTIME OFF)
endif()
function(rw_console_tool target)
  if(RW_CONSOLE_TOOL_OWN_RUNTIME)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

# rw_benchmark(NAME SOURCES... [LIBS target...]) : one Google Benchmark executable, with the
# program's allocator.
function(rw_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  rw_use_program_allocator(bench_${name})
  target_compile_definitions(bench_${name} PRIVATE RW_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                             RW_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()

# rw_pack_resource(SOURCE xml DEST relative/path.enc) : packs an XML source of resources/
# into an envelope under bin/Resources with the data-file key, whenever the source changes.
function(rw_pack_resource)
  cmake_parse_arguments(ARG "" "SOURCE;DEST" "" ${ARGN})
  set(out ${RW_RESOURCES_DIR}/${ARG_DEST})
  get_filename_component(outdir ${out} DIRECTORY)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${outdir}
    COMMAND envelope pack ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SOURCE} ${out}
    DEPENDS envelope ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SOURCE}
    COMMENT "Packing ${ARG_DEST}")
  string(MAKE_C_IDENTIFIER "pack_${ARG_DEST}" tgt)
  add_custom_target(${tgt} ALL DEPENDS ${out})
endfunction()

# rw_copy_resources(DIR relative/dir) : copies resources/DIR into bin/Resources/DIR.
function(rw_copy_resources)
  cmake_parse_arguments(ARG "" "DIR" "" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR}/*)
  set(outs)
  foreach(f ${files})
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${f})
    set(out ${RW_RESOURCES_DIR}/${rel})
    add_custom_command(OUTPUT ${out} COMMAND ${CMAKE_COMMAND} -E copy ${f} ${out} DEPENDS ${f})
    list(APPEND outs ${out})
  endforeach()
  string(MAKE_C_IDENTIFIER "copy_${ARG_DIR}" tgt)
  add_custom_target(${tgt} ALL DEPENDS ${outs})
endfunction()
