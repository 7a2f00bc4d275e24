// fontconfig (under pango) keeps its configuration and font patterns for the life of the
// process and does not free them at exit. Under LeakSanitizer every program that draws
// text would report them, so the layer names them as known; without a sanitizer the
// function is never called.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
