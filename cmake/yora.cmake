# Build helpers shared by every module.
#
#   yora_system_library(name SOURCES ... [PUBLIC_INCLUDE dir...] [DEPENDS lib...])
#       System code: built for the host and for the Cortex-M33 target.
#   yora_host_library(name SOURCES ... [PUBLIC_INCLUDE ...] [DEPENDS ...])
#       Host-only code (platform host back ends, simulator, device models, tools).
#   yora_host_executable(name SOURCES ... [DEPENDS ...])
#   yora_test(name SOURCES ... [DEPENDS ...] [LABELS ...])
#       A GoogleTest binary; each test case becomes a CTest test, run through
#       tests/support/test_main/run_gtest: a process that ends before GoogleTest has the
#       test's result fails, whatever its exit status.
#   yora_fuzz_target(name SOURCES ... [DEPENDS ...] [CORPUS dir...] [FIXTURE name])
#       A libFuzzer binary (-DYORA_FUZZ=ON, clang only); a short run over its
#       seed corpus becomes the CTest test <name>_smoke, after FIXTURE's setup.
#       In the other host builds the same sources become <name>_replay, which
#       runs the corpus once (the CTest test <name>_replay).
#       With OWN_MAIN the binary has its own main (libFuzzer linked without
#       one), for a loop that runs on a thread of the simulated device; it is
#       skipped with a message where clang has no such libFuzzer.

include_guard(GLOBAL)

set(YORA_TEST_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/../tests/support/test_main/run_gtest)

set(YORA_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

if(YORA_TARGET)
  # Every object's frames and direct calls, for the stack report (tools/stack_usage).
  add_compile_options(-fstack-usage -fcallgraph-info=su)
endif()

if(NOT YORA_TARGET)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  enable_testing()
  if(YORA_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
  endif()
  # Coverage for the fuzzers reaches into every library they link.
  if(YORA_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
  endif()
  # The simulated CPU, the chip's host back ends and the device models are the
  # bench the fuzzed code runs on, not outside-input readers: they keep
  # UndefinedBehaviorSanitizer but neither the coverage hooks nor
  # AddressSanitizer's checks (the fuzzed code's own accesses, into their
  # buffers too, are still checked). Their idle loop, interrupt dispatch and
  # event queue run every device millisecond and byte, so the hooks there
  # took most of a device-run target's time and gave the fuzzer features no
  # input controls.
  set(YORA_FUZZ_UNCOVERED_DIRS "^(platform/kernel|platform/chip/host|sim)(/|$)")
  set(YORA_FUZZ_NO_COVERAGE -fno-sanitize=address
    -fno-sanitize-coverage=inline-8bit-counters,indirect-calls,trace-cmp,pc-table,stack-depth)
endif()

set(_YORA_KEYWORDS SOURCES PUBLIC_INCLUDE PRIVATE_INCLUDE DEPENDS PRIVATE_DEPENDS LABELS)

function(_yora_apply name)
  cmake_parse_arguments(A "" "" "${_YORA_KEYWORDS}" ${ARGN})
  if(A_PUBLIC_INCLUDE)
    target_include_directories(${name} PUBLIC ${A_PUBLIC_INCLUDE})
  endif()
  if(A_PRIVATE_INCLUDE)
    target_include_directories(${name} PRIVATE ${A_PRIVATE_INCLUDE})
  endif()
  if(A_DEPENDS)
    target_link_libraries(${name} PUBLIC ${A_DEPENDS})
  endif()
  if(A_PRIVATE_DEPENDS)
    target_link_libraries(${name} PRIVATE ${A_PRIVATE_DEPENDS})
  endif()
  target_compile_options(${name} PRIVATE ${YORA_WARNINGS})
endfunction()

function(yora_system_library name)
  cmake_parse_arguments(A "" "" "${_YORA_KEYWORDS}" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  _yora_apply(${name} ${ARGN})
  target_compile_definitions(${name} PUBLIC $<IF:$<BOOL:${YORA_TARGET}>,YORA_TARGET=1,YORA_HOST=1>)
  set_property(GLOBAL APPEND PROPERTY YORA_SYSTEM_LIBRARIES ${name})
  _yora_bind_system_heap(${name})
endfunction()

# On the host, system code's allocation calls must reach the system heap
# (lib/yora/core/memmgr.h) while host libraries, models and tests keep the
# host allocator: every system archive has its references renamed to the
# yora_device_* functions the core's heap module defines, and links the core.
# C++ operator new and delete (plain, array, sized and nothrow forms, as
# mangled on a 64-bit host) are renamed the same way, so a `new` in system
# code lands in the system heap as it does on the target.
# The heap is built once the core headers it needs exist.
set(_YORA_SYSTEM_HEAP_CALLS malloc free calloc realloc strdup
    _Znwm _Znam _ZnwmRKSt9nothrow_t _ZnamRKSt9nothrow_t
    _ZdlPv _ZdaPv _ZdlPvm _ZdaPvm _ZdlPvRKSt9nothrow_t _ZdaPvRKSt9nothrow_t)
function(_yora_bind_system_heap name)
  if(YORA_TARGET)
    return()
  endif()
  set(_renames)
  foreach(_call IN LISTS _YORA_SYSTEM_HEAP_CALLS)
    list(APPEND _renames --redefine-sym ${_call}=yora_device_${_call})
  endforeach()
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} ${_renames} $<TARGET_FILE:${name}>
    VERBATIM)
  if(NOT name STREQUAL "yora_core" AND NOT name STREQUAL "yora_hal_memory")
    target_link_libraries(${name} INTERFACE yora_core)
  endif()
endfunction()

function(yora_host_library name)
  if(YORA_TARGET)
    return()
  endif()
  cmake_parse_arguments(A "" "" "${_YORA_KEYWORDS}" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  _yora_apply(${name} ${ARGN})
endfunction()

function(yora_host_executable name)
  if(YORA_TARGET)
    return()
  endif()
  cmake_parse_arguments(A "" "" "${_YORA_KEYWORDS}" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _yora_apply(${name} ${ARGN})
endfunction()

function(yora_test name)
  if(YORA_TARGET)
    return()
  endif()
  cmake_parse_arguments(A "" "" "${_YORA_KEYWORDS}" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _yora_apply(${name} ${ARGN})
  # Our main, not gtest_main: an exit() in the middle of a test fails it.
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock yora_test_main)
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${YORA_TEST_LAUNCHER})
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    PROPERTIES LABELS "${A_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()

function(yora_fuzz_target name)
  if(YORA_TARGET)
    return()
  endif()
  cmake_parse_arguments(A "OWN_MAIN" "FIXTURE" "SOURCES;DEPENDS;CORPUS" ${ARGN})
  if(NOT YORA_FUZZ)
    # Without libFuzzer the same code runs its corpus once (tests/support/fuzz_replay).
    add_executable(${name}_replay ${A_SOURCES})
    _yora_apply(${name}_replay DEPENDS ${A_DEPENDS} $<IF:$<BOOL:${A_OWN_MAIN}>,fuzz_replay,fuzz_replay_main>)
    add_test(NAME ${name}_replay
      COMMAND ${name}_replay ${A_CORPUS}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    if(A_FIXTURE)
      set_tests_properties(${name}_replay PROPERTIES FIXTURES_REQUIRED ${A_FIXTURE})
    endif()
    return()
  endif()
  if(A_OWN_MAIN)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
      OUTPUT_VARIABLE _runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(_no_main ${_runtime_dir}/libclang_rt.fuzzer_no_main-${CMAKE_SYSTEM_PROCESSOR}.a)
    if(NOT EXISTS ${_no_main})
      message(STATUS "${name}: ${_no_main} not found; target not built")
      return()
    endif()
    add_executable(${name} ${A_SOURCES})
    _yora_apply(${name} DEPENDS ${A_DEPENDS} ${_no_main})
  else()
    add_executable(${name} ${A_SOURCES})
    _yora_apply(${name} DEPENDS ${A_DEPENDS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endif()
  set(_options -runs=3000 -max_total_time=30)
  if(A_OWN_MAIN)
    # The device's threads, models and heap outlive each input by design, so
    # libFuzzer's per-input leak check (a whole-heap scan whenever an input
    # left a host allocation behind) can find nothing and took half the time.
    # A target whose code must give device heap back checks that itself.
    list(APPEND _options -detect_leaks=0)
  endif()
  add_test(NAME ${name}_smoke
    COMMAND ${name} ${_options} ${A_CORPUS}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(A_FIXTURE)
    set_tests_properties(${name}_smoke PROPERTIES FIXTURES_REQUIRED ${A_FIXTURE})
  endif()
endfunction()
