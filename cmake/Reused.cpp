// The stand-in source of a library that a sanitizer tree links from the main build tree instead of compiling it.
