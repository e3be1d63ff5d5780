/* Default sanitizer options of the TAL_SANITIZE build, compiled into every
 * program so that children started by tests or by hand behave alike.  The
 * runtimes read these first and the *_OPTIONS environment variables after. */

#include <sys/auxv.h>

const char *__asan_default_options(void);
const char *__ubsan_default_options(void);
const char *__lsan_default_options(void);

const char *__asan_default_options(void) {
  /* A set-uid program (secure execution) is not dumpable: the leak checker
   * cannot attach to its threads and ends the program with a fatal error and
   * status 1, and the runtime cannot read *_OPTIONS from /proc/self/environ to
   * be told otherwise.  Such a program runs with every other check but no
   * leak check. */
  if (getauxval(AT_SECURE))
    return "halt_on_error=1:detect_leaks=0:check_initialization_order=1:strict_string_checks=1:"
           "allocator_may_return_null=1:verify_asan_link_order=0";
  /* Stop at the first report; leaks count (children included).  A failed
   * allocation returns NULL as it does without ASan: the code and its tests
   * handle that (limits set on purpose).  Tests that put an allocation
   * failure in front of a program with LD_PRELOAD need the runtime not to
   * insist on coming first. */
  return "halt_on_error=1:detect_leaks=1:check_initialization_order=1:strict_string_checks=1:"
         "allocator_may_return_null=1:verify_asan_link_order=0";
}

const char *__ubsan_default_options(void) {
  return "halt_on_error=1:print_stacktrace=1";
}

const char *__lsan_default_options(void) {
  return "print_suppressions=0:suppressions=" TAL_LSAN_SUPPRESSIONS;
}
