# libFuzzer targets for the two text parsers (included by CMakeLists.txt, so
# clang only). The parsers and the number conversions they use are compiled
# into each target for coverage; the rest comes from the libraries.
#   fuzz_cmdline: the console program's switches (arguments cut at NUL bytes)
#   fuzz_settings: the desktop program's settings text, without Qt
set(fuzz_flags -fsanitize=fuzzer,address,undefined)

add_executable(fuzz_cmdline fuzz_cmdline.cpp
  ${PROJECT_SOURCE_DIR}/console/cmdline.cpp
  ${PROJECT_SOURCE_DIR}/support/numbers.cpp
  ${PROJECT_SOURCE_DIR}/support/diagnostics.cpp
  ${PROJECT_SOURCE_DIR}/support/texts.cpp)
target_include_directories(fuzz_cmdline PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(fuzz_cmdline PRIVATE ${fuzz_flags})
target_link_options(fuzz_cmdline PRIVATE ${fuzz_flags})
target_link_libraries(fuzz_cmdline PRIVATE lumacomb_support)

# The settings code needs no Qt: the record's defaults come from
# stackoptions.cpp (which traces through trace.cpp and names the engine's
# combine modes), the file handling from the support layer.
add_executable(fuzz_settings fuzz_settings.cpp
  ${PROJECT_SOURCE_DIR}/gui/settings.cpp
  ${PROJECT_SOURCE_DIR}/gui/stackoptions.cpp
  ${PROJECT_SOURCE_DIR}/gui/trace.cpp
  ${PROJECT_SOURCE_DIR}/support/numbers.cpp)
target_include_directories(fuzz_settings PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(fuzz_settings PRIVATE ${fuzz_flags})
target_link_options(fuzz_settings PRIVATE ${fuzz_flags})
target_link_libraries(fuzz_settings PRIVATE lumacomb_engine lumacomb_support Threads::Threads)
