// keep_loaded.cpp — linked into the program only in the AddressSanitizer build:
// shared objects are never unloaded, so the leak check at exit still sees the
// globals of the libraries SDL opens at run time (udev, the X extensions, Mesa's
// software rasteriser). Unloaded, their caches would be reported as leaks of an
// "<unknown module>" that no suppression can name.
extern "C" int dlclose(void* handle) {
    (void)handle;
    return 0;
}
