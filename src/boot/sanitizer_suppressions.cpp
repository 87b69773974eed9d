// Built into the program only when it is built with the sanitizers: the
// leaks LeakSanitizer is told to overlook, each one the image library's own.
//
// AcquireString: ImageMagick 6's text rendering, when the system's policy
// names a font (policy domain "system", name "font"), clones the drawing's
// settings and overwrites the clone's font name with the policy's without
// freeing it (annotate.c, RenderType): a few kilobytes a drawn line, once
// per run.
extern "C" const char* __lsan_default_suppressions() { return "leak:AcquireString\n"; }
