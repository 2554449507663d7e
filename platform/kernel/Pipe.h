// Anonymous pipes, as CreatePipe makes them: two file handles (ReadFile / WriteFile /
// CloseHandle of platform/kernel/File.h) that can become a child's standard handles.
#pragma once

#include "platform/kernel/Process.h"
#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

// ReadFile on the read end returns what is there (blocking until something is); once
// every write end is closed it fails with ERROR_BROKEN_PIPE. The size hint is ignored.
BOOL CreatePipe(HANDLE* readPipe, HANDLE* writePipe, const SECURITY_ATTRIBUTES* attributes, DWORD size);

// How many bytes wait in a pipe's read end (*totalAvailable), without reading them, so
// that a reader need not block. Copying the bytes out (a buffer) is not emulated:
// ERROR_NOT_SUPPORTED when some wait; pass no buffer.
BOOL PeekNamedPipe(HANDLE pipe, void* buffer, DWORD size, DWORD* read, DWORD* totalAvailable, DWORD* leftThisMessage);

}  // namespace Kavrel::Platform
