# libFuzzer targets for the two text parsers (included by CMakeLists.txt, so
# clang only). The parsers and the number conversions they use are compiled
# into each target for coverage; the rest comes from the libraries.
#   fuzz_cmdline: the console program's options (arguments cut at NUL bytes)
#   fuzz_settings: the desktop program's settings text, without Qt
set(fuzz_flags -fsanitize=fuzzer,address,undefined)

# A parser target: its own sources compiled with the fuzzer, the rest linked.
function(add_parser_fuzzer name)
  cmake_parse_arguments(PARSE_ARGV 1 FUZZ "" "" "SOURCES;LIBRARIES")
  add_executable(${name} ${FUZZ_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${fuzz_flags})
  target_link_options(${name} PRIVATE ${fuzz_flags})
  target_link_libraries(${name} PRIVATE ${FUZZ_LIBRARIES})
endfunction()

# The option table's rows are in several files (console/CMakeLists.txt lists
# them); a row that checks a job asks the run (lumacomb_pipeline).
get_property(option_sources GLOBAL PROPERTY LUMACOMB_OPTION_SOURCES)
add_parser_fuzzer(fuzz_cmdline
  SOURCES fuzz_cmdline.cpp ${option_sources}
    ${PROJECT_SOURCE_DIR}/support/numbers.cpp
    ${PROJECT_SOURCE_DIR}/support/diagnostics.cpp
    ${PROJECT_SOURCE_DIR}/support/texts.cpp
  LIBRARIES lumacomb_pipeline lumacomb_engine lumacomb_support Threads::Threads)

# The settings code needs no Qt: the record's defaults come from
# stackoptions.cpp (which traces through trace.cpp and names the engine's
# combine modes), the file handling from the support layer.
add_parser_fuzzer(fuzz_settings
  SOURCES fuzz_settings.cpp
    ${PROJECT_SOURCE_DIR}/gui/settings.cpp
    ${PROJECT_SOURCE_DIR}/gui/stackoptions.cpp
    ${PROJECT_SOURCE_DIR}/gui/trace.cpp
    ${PROJECT_SOURCE_DIR}/support/numbers.cpp
  LIBRARIES lumacomb_pipeline lumacomb_engine lumacomb_support Threads::Threads)
