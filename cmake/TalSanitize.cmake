# Sanitizer build (a build directory of its own):
#   cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTAL_SANITIZE=ON
#   cmake --build build-asan -j4 && ctest --test-dir build-asan -j4
# Every target is built with AddressSanitizer and UndefinedBehaviorSanitizer
# (with its check of floating values converted to integers that cannot hold
# them).
# Every program (tests and the children they start alike) carries default
# options that stop at the first report with a stack and read the leak
# suppressions of cmake/lsan.supp (process-lifetime caches only); ASAN_OPTIONS,
# UBSAN_OPTIONS and LSAN_OPTIONS in the environment still override them.
# Children whose output no test reads (daemons, GUI programs) report into a
# file each with, for example,
#   ASAN_OPTIONS=log_path=/tmp/reports/asan UBSAN_OPTIONS=log_path=/tmp/reports/ubsan ctest ...
option(TAL_SANITIZE "Build everything with ASan + UBSan" OFF)

if(TAL_SANITIZE)
  if(TAL_FUZZ)
    message(FATAL_ERROR "TAL_FUZZ already instruments with the sanitizers; use one of the two")
  endif()
  # -O1 keeps the real-time paths near their normal speed; test sources stay
  # at -O0 (their own flag comes later on the command line).
  # float-cast-overflow (a floating value converted to an integer type that
  # cannot hold it) is not part of "undefined" with every compiler.
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer -g -O1)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
  add_library(tal_sanitize_defaults OBJECT ${CMAKE_SOURCE_DIR}/cmake/sanitize_defaults.c)
  target_compile_definitions(tal_sanitize_defaults PRIVATE
    TAL_LSAN_SUPPRESSIONS="${CMAKE_SOURCE_DIR}/cmake/lsan.supp")
  # Every target made after this point links the defaults in.
  link_libraries(tal_sanitize_defaults)
endif()
