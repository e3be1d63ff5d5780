/* Default sanitizer options of the TAL_SANITIZE build, compiled into every
 * program so that children started by tests or by hand behave alike.  The
 * runtimes read these first and the *_OPTIONS environment variables after. */

const char *__asan_default_options(void);
const char *__ubsan_default_options(void);
const char *__lsan_default_options(void);

const char *__asan_default_options(void) {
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
