// Linked into every executable that starts GStreamer, the service and its tests, for their builds with the leak
// checker (elsewhere nothing calls it). GLib keeps buffers and caches for the life of the process (some allocated by
// its library constructors) that the leak checker cannot reach from any root; GLib is built without frame pointers,
// so such a record shows no frame beyond GLib's own.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libglib-2.0.so\n";
}
