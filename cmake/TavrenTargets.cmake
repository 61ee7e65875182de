# Helpers shared by every folder's CMakeLists.txt.

# Adds every sub-folder (up to `depth` levels below `root`) that has its own CMakeLists.txt. EXCLUDE_FROM_ALL after
# `depth` leaves their targets out of the default build (built when asked for, or when something needs them).
function(tavren_add_folders root depth)
  set(base ${CMAKE_SOURCE_DIR}/${root})
  if(NOT EXISTS ${base})
    return()
  endif()
  if(depth EQUAL 0)
    if(EXISTS ${base}/CMakeLists.txt)
      add_subdirectory(${base} ${ARGN})
    endif()
    return()
  endif()
  set(patterns ${base}/*/CMakeLists.txt)
  if(depth GREATER 1)
    list(APPEND patterns ${base}/*/*/CMakeLists.txt)
  endif()
  file(GLOB lists CONFIGURE_DEPENDS ${patterns})
  list(SORT lists)
  foreach(list_file ${lists})
    get_filename_component(dir ${list_file} DIRECTORY)
    get_filename_component(name ${dir} NAME)
    if(name STREQUAL "tests" OR name STREQUAL "fuzz" OR name STREQUAL "qt")
      continue()  # handled by the folder that owns them
    endif()
    add_subdirectory(${dir} ${ARGN})
  endforeach()
endfunction()

# The benchmark programs: not part of the default build (a test run does not need them), all built by the target
# `benches` (`make bench`), each also by its own *_run target.
function(tavren_benches_target)
  add_custom_target(benches)
  get_property(subdirs DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  set(targets "")
  foreach(sub ${subdirs})
    if(sub MATCHES "^${CMAKE_SOURCE_DIR}/bench/")
      tavren_pch_targets(${sub} sub_targets)
      list(APPEND targets ${sub_targets})
    endif()
  endforeach()
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY)$")
      add_dependencies(benches ${target})
    endif()
  endforeach()
endfunction()

# In the AddressSanitizer tree (TAVREN_REUSE_DIR set to the main build tree), a library is compiled only when its
# folder has parsers under test there: a tests/ program with SANITIZE address or a fuzz/ target that links the
# library (a fuzz target that compiles its parser's sources itself does not need it). Every other library is linked
# from the main tree as it is (AddressSanitizer and UBSan need no instrumented callers to check the code that is), so
# the tree compiles the parsers and their tests, not the whole player again.
function(tavren_folder_sanitized out library)
  set(${out} FALSE PARENT_SCOPE)
  if(TAVREN_SANITIZE_ALL)
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  file(GLOB_RECURSE lists ${CMAKE_CURRENT_SOURCE_DIR}/tests/CMakeLists.txt ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/CMakeLists.txt)
  foreach(list_file ${lists})
    file(READ ${list_file} text)
    if(text MATCHES "SANITIZE[^)]*address" OR text MATCHES "tavren_fuzzer\\([^)]*LIBS[^)]*[ \t\n]${library}[ \t\n)]")
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# tavren_library(NAME name [SHARED] [NO_UNITY] [SOURCES files...] [PUBLIC libs...] [PRIVATE libs...])
# Without SOURCES, every *.cpp / *.c directly in the folder is compiled. NO_UNITY compiles the folder file by file
# (see tavren_unity_builds).
# The folder's parent directory is on the include path, so headers are included as "folder/Header.h"
# ("platform/dispatch/Dispatch.h" style includes come from the repository root).
function(tavren_library)
  cmake_parse_arguments(L "SHARED;NO_UNITY" "NAME" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(NOT L_SOURCES)
    file(GLOB L_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  set(reused "")
  tavren_folder_sanitized(folder_sanitized ${L_NAME})
  if(TAVREN_REUSE_DIR AND NOT folder_sanitized)
    # Not instrumented here: the main tree's build of the library is linked instead (see TAVREN_REUSE_DIR).
    file(RELATIVE_PATH rel ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR})
    if(L_SHARED)
      set(reused ${TAVREN_REUSE_DIR}/${rel}/lib${L_NAME}.so)
    else()
      set(reused ${TAVREN_REUSE_DIR}/${rel}/lib${L_NAME}.a)
    endif()
    add_library(${L_NAME} STATIC ${CMAKE_SOURCE_DIR}/cmake/Reused.cpp)
  elseif(L_SHARED)
    add_library(${L_NAME} SHARED ${L_SOURCES})
  else()
    add_library(${L_NAME} STATIC ${L_SOURCES})
  endif()
  target_include_directories(${L_NAME} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${L_NAME} PUBLIC ${reused} Threads::Threads ${L_PUBLIC} PRIVATE ${L_PRIVATE})
  if(L_NO_UNITY)
    set_property(TARGET ${L_NAME} PROPERTY TAVREN_NO_UNITY TRUE)
  endif()
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests/CMakeLists.txt)
    add_subdirectory(tests)
  endif()
endfunction()

# tavren_tests(NAME target LABEL label [SOURCES files...] LIBS libs... [ENV VAR=value...] [TIMEOUT s] [SERIAL]
#              [SANITIZE thread address] [BY_CASE] [NO_UNITY] [SERIAL_SUITES regex])
# SERIAL: a program that runs the whole product (its own display and sound servers, windows driven by input events, or
# every layer playing a film): its suites run one after another, never beside another such program's, but beside
# the other tests (most of which only wait). SERIAL_SUITES name suites that run alone, with nothing beside them.
# Without SOURCES, every *.cpp in the folder is compiled. Each test process runs with HOME and the XDG folders pointed
# at a fresh temporary folder (see platform/testsupport) and carries the CTest label of its folder.
# One CTest test per GoogleTest suite ("target:Suite", its cases in one process): a program linked with the media
# libraries spends about half a second of CPU in the dynamic loader before its first case, so one process per case
# cost more than most cases themselves. TIMEOUT (default 300 s, twice that in a sanitizer tree) bounds a whole suite.
# BY_CASE registers one CTest test per case instead (gtest_discover_tests), for a program whose cases need a process
# each. (BY_SUITE, the default, is still accepted.)
# SANITIZE thread / address puts the program in the ThreadSanitizer / AddressSanitizer runs of `make test`
# (aggregate targets tsan_tests and asan_tests; only those programs are built in the sanitizer build trees):
# `thread` for programs whose code runs on several threads, `address` for parsers of outside input (see
# docs/architecture.md, "Building and testing"). `make test-sanitizers-all` runs every program under both.
function(tavren_tests)
  cmake_parse_arguments(T "SERIAL;BY_SUITE;BY_CASE;NO_UNITY" "NAME;LABEL;TIMEOUT;SERIAL_SUITES" "SOURCES;LIBS;ENV;SANITIZE"
                        ${ARGN})
  if(NOT T_SOURCES)
    file(GLOB T_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(TAVREN_SANITIZE)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 2")
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} testsupport GTest::gmock)
  set_property(TARGET ${T_NAME} PROPERTY TAVREN_TEST_PROGRAM TRUE)
  if(T_NO_UNITY)
    set_property(TARGET ${T_NAME} PROPERTY TAVREN_NO_UNITY TRUE)
  endif()
  tavren_test_optimization(${T_NAME})
  target_compile_definitions(${T_NAME} PRIVATE
    TAVREN_FIXTURES_DIR="${TAVREN_FIXTURES_DIR}"
    TAVREN_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    TAVREN_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data")
  # A tree with fixtures of its own makes them before its test programs. A sanitizer tree uses the main tree's, which
  # the main build makes: its programs do not wait on them (built beside the main tree at a low priority, its fixture
  # run would hold the folder's lock, and the main build's behind it; `make test-tsan` makes them first).
  if(TARGET fixtures AND TAVREN_FIXTURES_DIR STREQUAL "${CMAKE_BINARY_DIR}/fixtures")
    add_dependencies(${T_NAME} fixtures)
  endif()
  if("thread" IN_LIST T_SANITIZE OR TAVREN_SANITIZE_ALL)
    set_property(GLOBAL APPEND PROPERTY TAVREN_TSAN_TESTS ${T_NAME})
  endif()
  if("address" IN_LIST T_SANITIZE OR TAVREN_SANITIZE_ALL)
    set_property(GLOBAL APPEND PROPERTY TAVREN_ASAN_TESTS ${T_NAME})
  endif()
  set(props LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  if(T_ENV)
    list(APPEND props ENVIRONMENT "${T_ENV}")
  endif()
  if(T_SERIAL)
    # One such program at a time, each counted as two of the run's parallel jobs; other tests go on beside it.
    list(APPEND props RESOURCE_LOCK whole_product PROCESSORS 2)
  endif()
  if(T_BY_CASE)
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  else()
    tavren_suite_tests(${T_NAME} "${props}" "${T_SERIAL_SUITES}")
  endif()
endfunction()

# One CTest test per GoogleTest suite of `target`. The suites are listed when CTest starts (as gtest_discover_tests
# does in PRE_TEST mode), so a new suite needs no change here; a program that is not built shows up as
# "<target>_NOT_BUILT", and a suite with a skipped case (GTEST_SKIP) fails: a missing fixture or program is a failure.
# Suites whose names match `serialSuites` (a regular expression; SERIAL_SUITES of tavren_tests) run alone: the ones
# that measure sound against picture in real time, which a loaded machine would make late.
function(tavren_suite_tests target props serialSuites)
  set(SUITE_TARGET ${target})
  set(SUITE_SERIAL "${serialSuites}")
  set(SUITE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  set(SUITE_PROPERTIES "")
  foreach(item IN LISTS props)
    string(APPEND SUITE_PROPERTIES " [==[${item}]==]")
  endforeach()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/TavrenSuiteTests.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake.in
                 @ONLY)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake
       INPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake.in)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
endfunction()

# tavren_fuzzer(NAME name SOURCES files... LIBS libs... SEEDS folder [LABEL label] [DEFINES definitions...])
# One libFuzzer entry point (LLVMFuzzerTestOneInput in SOURCES) over a parser of outside input; name it "<what>_fuzz".
# - With -DTAVREN_FUZZ=ON and clang (`make fuzz`): linked with libFuzzer; `make fuzz` runs it from the seeds of SEEDS.
# - Otherwise (but in the ThreadSanitizer tree): linked with cmake/FuzzReplayMain.cpp; the test "<name>_seeds" puts
#   every file of SEEDS through it once, in the main run and in the AddressSanitizer run.
function(tavren_fuzzer)
  cmake_parse_arguments(F "" "NAME;SEEDS;LABEL" "SOURCES;LIBS;DEFINES" ${ARGN})
  get_filename_component(F_SEEDS "${F_SEEDS}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(TAVREN_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
      return()
    endif()
    add_executable(${F_NAME} ${F_SOURCES})
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
    target_compile_definitions(${F_NAME} PRIVATE ${F_DEFINES})
    target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    set_property(TARGET ${F_NAME} PROPERTY TAVREN_NO_PCH TRUE)  # clang takes no header precompiled without it
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY TAVREN_FUZZERS "$<TARGET_FILE:${F_NAME}> ${F_SEEDS}")
    set_property(GLOBAL APPEND PROPERTY TAVREN_FUZZER_TARGETS ${F_NAME})
    return()
  endif()
  if(TAVREN_SANITIZE MATCHES "thread")
    return()
  endif()
  if(NOT F_LABEL)
    get_filename_component(F_LABEL ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
    get_filename_component(F_LABEL ${F_LABEL} NAME)
  endif()
  if(NOT TARGET tavren_fuzz_replay_main)
    add_library(tavren_fuzz_replay_main STATIC ${CMAKE_SOURCE_DIR}/cmake/FuzzReplayMain.cpp)
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS} tavren_fuzz_replay_main)
  target_compile_definitions(${F_NAME} PRIVATE ${F_DEFINES})
  add_test(NAME ${F_NAME}_seeds COMMAND ${F_NAME} ${F_SEEDS})
  set_tests_properties(${F_NAME}_seeds PROPERTIES LABELS ${F_LABEL} TIMEOUT 120)
  set_property(GLOBAL APPEND PROPERTY TAVREN_ASAN_TESTS ${F_NAME})
endfunction()

# After every folder: the aggregate targets of the sanitizer runs, and of `make fuzz` (fuzzers.txt lists each
# libFuzzer program with its seed folder).
function(tavren_sanitizer_targets)
  get_property(fuzzers GLOBAL PROPERTY TAVREN_FUZZERS)
  get_property(fuzzer_targets GLOBAL PROPERTY TAVREN_FUZZER_TARGETS)
  add_custom_target(fuzzers)
  if(fuzzer_targets)
    add_dependencies(fuzzers ${fuzzer_targets})
  endif()
  list(JOIN fuzzers "\n" fuzzer_lines)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.txt CONTENT "${fuzzer_lines}\n")
  tavren_precompiled_headers()
  tavren_unity_builds()
  tavren_benches_target()
  get_property(tsan GLOBAL PROPERTY TAVREN_TSAN_TESTS)
  get_property(asan GLOBAL PROPERTY TAVREN_ASAN_TESTS)
  add_custom_target(tsan_tests)
  add_custom_target(asan_tests)
  if(tsan)
    add_dependencies(tsan_tests ${tsan})
  endif()
  if(asan)
    add_dependencies(asan_tests ${asan})
  endif()
endfunction()

# Test code is compiled unoptimised: a quarter less compile time than -O1 (and half that of -O2) for GoogleTest's
# templates, and the tests spend their time in the libraries (built as the tree's type says), not in their own code.
# So in the sanitizer trees too, whose libraries stay at -O1: the sanitizers instrument unoptimised code as fully
# (every access of the test's own code is checked, none optimised away), and its reports keep function names and lines.
function(tavren_test_optimization target)
  if(TAVREN_SANITIZE OR CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release|MinSizeRel)$")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-O0>)
  endif()
endfunction()

# Precompiled headers: the standard library (every C++ target) and GoogleTest/GoogleMock (test programs) are parsed
# once per tree instead of once per source file, which takes a third or more off each file's compile time. Three
# holder targets make them, compiled with the flags of the targets that use them (a precompiled header is only taken
# with matching code-model flags): tavren_pch_library (position-independent code, for libraries), tavren_pch_program
# (position-independent executables) and tavren_pch_tests (with GoogleTest; position-independent code, as Qt asks of
# the programs that use it, for every test program). Every other C++ target of the tree, whatever folder declares it and however (tavren_library, tavren_tests, tavren_fuzzer, a plain
# add_executable), reuses the one that fits when configuration ends, so a new folder needs nothing. ccache caches
# these compiles (see the sloppiness in CMakeLists.txt; gcc gets -fpch-preprocess, clang -fno-pch-timestamp).
# -DTAVREN_PCH=OFF builds without them (a source must still include what it uses: the headers below are only a
# speed-up, and a build without them shows what is missing).
option(TAVREN_PCH "Precompile the standard library and GoogleTest headers" ON)
set(TAVREN_PCH_STD
  <algorithm> <any> <array> <atomic> <chrono> <cmath> <condition_variable> <cstddef> <cstdint> <cstdio> <cstdlib>
  <cstring> <deque> <filesystem> <functional> <iomanip> <list> <map> <memory> <mutex> <optional> <set> <sstream>
  <string> <string_view> <thread> <tuple> <unordered_map> <unordered_set> <utility> <variant> <vector>)

function(tavren_pch_holder name kind)
  add_library(${name} OBJECT ${CMAKE_SOURCE_DIR}/cmake/PrecompiledHeaders.cpp)
  set(headers ${TAVREN_PCH_STD})
  if(kind STREQUAL "tests")
    target_link_libraries(${name} PRIVATE GTest::gmock)
    list(APPEND headers <gmock/gmock.h> <gtest/gtest.h>)
    tavren_test_optimization(${name})
  endif()
  if(NOT kind STREQUAL "library")
    # Compiled as executables' sources are.
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${name} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  endif()
  if(kind STREQUAL "tests")
    # Qt's targets add -fPIC to the programs that use them, and a header made with -fPIE is refused there: every
    # test program is compiled with -fPIC (after -fPIE, so it wins), and so is its header.
    target_compile_options(${name} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIC})
  endif()
  # A header is taken only where -pthread (gcc: its _REENTRANT) is as it was: every user gets it too (see
  # tavren_precompiled_headers).
  target_compile_options(${name} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-pthread>)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${name} PRIVATE -Xclang -fno-pch-timestamp)
  endif()
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()

function(tavren_pch_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    tavren_pch_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(tavren_precompiled_headers)
  if(NOT TAVREN_PCH)
    return()
  endif()
  tavren_pch_holder(tavren_pch_library library)
  tavren_pch_holder(tavren_pch_program program)
  tavren_pch_holder(tavren_pch_tests tests)
  tavren_pch_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(sources ${target} SOURCES)
    if(target MATCHES "^tavren_pch_" OR NOT sources MATCHES "\\.(cpp|cc|cxx)(;|$)" OR sources MATCHES "cmake/Reused.cpp")
      continue()
    endif()
    get_target_property(no_pch ${target} TAVREN_NO_PCH)
    if(no_pch)
      continue()
    endif()
    get_target_property(test_program ${target} TAVREN_TEST_PROGRAM)
    if(type STREQUAL "EXECUTABLE" AND test_program)
      set(holder tavren_pch_tests)
      target_compile_options(${target} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIC})
    elseif(type STREQUAL "EXECUTABLE")
      set(holder tavren_pch_program)
    elseif(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      set(holder tavren_pch_library)
    else()
      continue()
    endif()
    target_precompile_headers(${target} REUSE_FROM ${holder})
    # Most targets have -pthread from Threads::Threads or a library's pkg-config flags; the others take it here, as
    # their header was made (gcc refuses a header made without the _REENTRANT that -pthread defines, and parses every
    # header again).
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-pthread>)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
    endif()
  endforeach()
endfunction()

# Unity builds: each C++ target's sources are compiled in batches of TAVREN_UNITY_BATCH files, one compiler run per
# batch (CMake's UNITY_BUILD), so the headers a folder shares are parsed and their inline code generated once per
# batch instead of once per file. Applied to every target of the tree when configuration ends, like the precompiled
# headers. The files of a batch share one translation unit: file-local helpers (anonymous namespace, static) must have
# names specific to their file, and a file must not leave a macro or a `using namespace` behind for the next.
# Ways out, from the narrowest:
# - one file: set_source_files_properties(File.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON) in its folder (files
#   with their own COMPILE_OPTIONS or COMPILE_DEFINITIONS are compiled alone anyway);
# - one target: NO_UNITY in tavren_library / tavren_tests (or the target property TAVREN_NO_UNITY, or UNITY_BUILD
#   OFF), or without an edit -DTAVREN_NO_UNITY="target;target";
# - everything: -DTAVREN_UNITY=OFF (which also shows a file that leans on what an earlier file of its batch included).
option(TAVREN_UNITY "Compile each target's sources in batches (unity builds)" ON)
set(TAVREN_UNITY_BATCH 32 CACHE STRING "Source files per unity batch")
set(TAVREN_NO_UNITY "" CACHE STRING "Targets compiled file by file although TAVREN_UNITY is on")

function(tavren_unity_builds)
  if(NOT TAVREN_UNITY)
    return()
  endif()
  tavren_pch_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(no_unity ${target} TAVREN_NO_UNITY)
    get_target_property(unity ${target} UNITY_BUILD)
    if(no_unity OR target IN_LIST TAVREN_NO_UNITY OR (DEFINED unity AND NOT unity AND NOT unity MATCHES "NOTFOUND$"))
      continue()
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TAVREN_UNITY_BATCH})
  endforeach()
endfunction()
