// The object that carries the libraries' shared precompiled headers
// (platform/library_headers.h); it defines nothing.
