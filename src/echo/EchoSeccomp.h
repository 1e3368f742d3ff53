#pragma once
// The system calls the echo helper may still make once it serves: a seccomp
// filter, a plain BPF program, that kills the helper at any other.
// EchoSeccomp.cpp holds the list and why each call is on it.

// Installs the filter for good (no_new_privs must be set already); false
// with errno where the kernel refuses it. Where the build knows no list for
// the processor (only x86-64 and arm64 have one), or in a sanitized build,
// whose runtime makes calls of its own, nothing is installed and it is true.
bool RestrictSystemCalls();
