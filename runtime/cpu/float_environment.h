#pragma once
// The floating-point environment of the threads that execute MC7: round to
// nearest, every exception masked, denormals neither flushed nor read as
// zero. A thread inherits its creator's settings, and a host that flushes
// denormals would otherwise change what REAL instructions store.
namespace vanrix {

// Installs the default environment on the calling thread.
void InstallDefaultFloatEnvironment();

}  // namespace vanrix
