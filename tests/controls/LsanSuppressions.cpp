// fontconfig keeps its configuration and font patterns for the life of the process
// (pango's font map holds them) and does not free them at exit.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
