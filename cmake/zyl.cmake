# Adds module sources to both builds of the module code.
function(zyl_module_sources)
  foreach(f ${ARGN})
    get_filename_component(abs ${f} ABSOLUTE)
    target_sources(zyl_module PRIVATE ${abs})
    target_sources(zyl_module_test PRIVATE ${abs})
  endforeach()
endfunction()

# A GoogleTest binary over the test build of the module code. VARIANT runs
# every test a second time with extra arguments, named with a suffix.
#   zyl_add_test(NAME name SOURCES a.cpp b.cpp [LIBS extra...] [NO_MAIN]
#                [VARIANT suffix arg...])
function(zyl_add_test)
  if(ZYL_FUZZ)
    return()  # the fuzzing build holds fuzz targets only
  endif()
  cmake_parse_arguments(T "NO_MAIN" "NAME" "SOURCES;LIBS;VARIANT" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE zyl_module_test GTest::gtest ${T_LIBS})
  if(NOT T_NO_MAIN)
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main)
  endif()
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${T_NAME} PRIVATE
    ZYL_TEST_VECTORS="${CMAKE_SOURCE_DIR}/tests/vectors"
    ZYL_MODULE_PATH="$<TARGET_FILE:tlxqvf64>")
  add_dependencies(${T_NAME} tlxqvf64)
  # The program carries the module code, so its own file is the one the
  # power-up checks.
  zyl_seal_module(${T_NAME})
  # Each test carries its subsystem (the folder) as a label: ctest -L platform.
  get_filename_component(subsystem ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES LABELS ${subsystem}
      ENVIRONMENT "ZYL_REGISTRY_ROOT=${CMAKE_BINARY_DIR}/test-registry/${T_NAME}")
  if(T_VARIANT)
    list(POP_FRONT T_VARIANT suffix)
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
      TEST_SUFFIX ${suffix} EXTRA_ARGS ${T_VARIANT}
      PROPERTIES LABELS ${subsystem}
        ENVIRONMENT "ZYL_REGISTRY_ROOT=${CMAKE_BINARY_DIR}/test-registry/${T_NAME}${suffix}")
  endif()
endfunction()

# A libFuzzer target over the test build of the module code, run by ctest
# for ZYL_FUZZ_SECONDS. Built only in the fuzzing build (-DZYL_FUZZ=ON, clang);
# elsewhere it does nothing. SEEDS names a folder of starting inputs.
#   zyl_add_fuzzer(NAME name SOURCES a.cpp [LIBS extra...] [SEEDS dir])
function(zyl_add_fuzzer)
  if(NOT ZYL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "NAME;SEEDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE zyl_module_test ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_include_directories(${F_NAME} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${F_NAME} PRIVATE ZYL_TEST_VECTORS="${CMAKE_SOURCE_DIR}/tests/vectors")
  set(seeds "")
  if(F_SEEDS)
    get_filename_component(seeds ${F_SEEDS} ABSOLUTE)
  endif()
  get_filename_component(subsystem ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  add_test(NAME ${F_NAME}
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/run_fuzzer.sh $<TARGET_FILE:${F_NAME}>
      ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}_corpus ${ZYL_FUZZ_SECONDS} ${seeds})
  set_tests_properties(${F_NAME} PROPERTIES LABELS "fuzz;${subsystem}"
    ENVIRONMENT "ZYL_REGISTRY_ROOT=${CMAKE_BINARY_DIR}/test-registry/${F_NAME}")
endfunction()

# Seals a shared library (or a program that carries the module code) for
# the integrity check right after every link. First the debug information
# moves out, as distributions ship it: `file`.debug beside the file keeps the
# DWARF and the symbol table, and the file keeps only what runs, with a
# .gnu_debuglink naming the debug file, through which debuggers and
# symbolizers still find it. Then the trailer record goes at the end of the
# file and covers every byte before it, under ZYL_INTEGRITY_KEY. The build
# fails, and the file is removed, when the module's own check refuses the
# result. Nothing may change the file after the seal: the target is built
# with its install RPATH (none), so installing needs no rewrite, and install
# rules copy it unchanged (install(FILES); its debug file with
# zyl_install_debug_file).
#   zyl_seal_module(target)
if(NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "sealing needs objcopy (binutils) to move the debug information out")
endif()
function(zyl_seal_module target)
  add_dependencies(${target} zyl_integrity_seal)
  set(file $<TARGET_FILE:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${file} ${file}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${file}.debug ${file}
    COMMAND $<TARGET_FILE:zyl_integrity_seal> seal ${file}
    COMMENT "Sealing ${target} for the integrity check"
    VERBATIM)
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "")
endfunction()

# Installs the debug file of a sealed target into `destination`/.debug, one
# of the places where debuggers look for the file its .gnu_debuglink names.
#   zyl_install_debug_file(target destination)
function(zyl_install_debug_file target destination)
  install(FILES $<TARGET_FILE:${target}>.debug DESTINATION ${destination}/.debug
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

# A shared object of the module code in `objects`, named `name`.so, that
# exports what cmake/`name`.map lists and nothing else, sealed after its link.
function(zyl_add_module name objects)
  set(map ${CMAKE_SOURCE_DIR}/cmake/${name}.map)
  add_library(${name} SHARED $<TARGET_OBJECTS:${objects}>)
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  target_link_libraries(${name} PRIVATE ${objects})
  target_link_options(${name} PRIVATE -Wl,--version-script=${map} -Wl,-z,nodelete -Wl,-z,now -Wl,-z,relro)
  if(NOT ZYL_FUZZ)
    # clang leaves the sanitizer runtime to the executable, so a fuzzing
    # build's module has undefined symbols by design.
    target_link_options(${name} PRIVATE -Wl,-z,defs)
  endif()
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${map})
  zyl_seal_module(${name})
endfunction()
