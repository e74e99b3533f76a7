// Leaks inside system libraries that the window tests load (fontconfig keeps
// its caches to the end of the process); reported by LeakSanitizer in
// sanitizer builds, not ours to fix.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
