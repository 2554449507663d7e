/*
 * Implements anonymous pipes on host pipes. CreatePipe makes a close-on-exec host pipe and
 * registers each end as a PipeEnd in the handle table, so File.h's generic ReadFile, WriteFile and
 * CloseHandle reach it. PipeEnd turns host results and errno into Win32 errors. PeekNamedPipe
 * looks the handle up as a PipeEnd and asks the host, through FIONREAD, how many bytes wait.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/kernel/File.h"
#include "platform/kernel/Pipe.h"

namespace Kavrel::Platform {
namespace {

// Owns one host descriptor and closes it when the object is destroyed; seeking, sizing and
// truncating fail as they do on a pipe.
class PipeEnd final : public FileObject {
 public:
  explicit PipeEnd(int fd) : fd_(fd) {}
  ~PipeEnd() override { close(fd_); }

  int HostDescriptor() const override { return fd_; }

  BOOL Read(void* buffer, DWORD toRead, DWORD* read) override {
    if (read) *read = 0;
    ssize_t n;
    // Retried while a signal interrupts it, so the caller never sees EINTR.
    while ((n = ::read(fd_, buffer, toRead)) < 0 && errno == EINTR) {
    }
    if (n < 0) return Fail(errno == EBADF ? ERROR_ACCESS_DENIED : ERROR_INVALID_FUNCTION);
    // End of file on a pipe means every write end is closed; a request for 0 bytes still succeeds
    // with 0.
    if (n == 0 && toRead > 0) return Fail(ERROR_BROKEN_PIPE);
    if (read) *read = static_cast<DWORD>(n);
    return TRUE_;
  }

  BOOL Write(const void* buffer, DWORD toWrite, DWORD* written) override {
    if (written) *written = 0;
    const char* p = static_cast<const char*>(buffer);
    DWORD done = 0;
    // Loops until every byte is written, because the host may accept only part of a write.
    while (done < toWrite) {
      const ssize_t n = ::write(fd_, p + done, toWrite - done);
      if (n < 0 && errno == EINTR) continue;
      // EPIPE (the reader has gone) only arrives as an error when SIGPIPE is ignored, see
      // InitializeProcessRuntime.
      if (n < 0) return Fail(errno == EPIPE ? ERROR_NO_DATA : ERROR_ACCESS_DENIED);
      done += static_cast<DWORD>(n);
    }
    if (written) *written = done;
    return TRUE_;
  }

  BOOL Seek(std::int64_t, DWORD, std::int64_t*) override { return Fail(ERROR_INVALID_FUNCTION); }
  BOOL GetSize(std::int64_t*) override { return Fail(ERROR_INVALID_FUNCTION); }
  BOOL Flush() override { return TRUE_; }
  BOOL SetEndOfFile() override { return Fail(ERROR_INVALID_FUNCTION); }

 private:
  static BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE_;
  }
  int fd_;
};

}  // namespace

BOOL CreatePipe(HANDLE* readPipe, HANDLE* writePipe, const SECURITY_ATTRIBUTES*, DWORD) {
  if (!readPipe || !writePipe) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE_;
  }
  int fds[2];
  // Close-on-exec: a child gets an end only as a standard handle.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE_;
  }
  *readPipe = AddHandle(std::make_shared<PipeEnd>(fds[0]));
  *writePipe = AddHandle(std::make_shared<PipeEnd>(fds[1]));
  return TRUE_;
}

BOOL PeekNamedPipe(HANDLE pipe, void* buffer, DWORD size, DWORD* read, DWORD* totalAvailable, DWORD* leftThisMessage) {
  const auto end = LookupHandleAs<PipeEnd>(pipe);
  if (!end) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  int available = 0;
  // FIONREAD counts the waiting bytes without consuming them; any failure is reported as a broken
  // pipe.
  if (::ioctl(end->HostDescriptor(), FIONREAD, &available) != 0) {
    SetLastError(ERROR_BROKEN_PIPE);
    return FALSE_;
  }
  DWORD copied = 0;
  if (buffer != nullptr && size > 0 && available > 0) {
    // MSG_PEEK exists only for sockets: a pipe's bytes cannot be looked at in place.
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE_;
  }
  if (read) *read = copied;
  if (totalAvailable) *totalAvailable = static_cast<DWORD>(available);
  if (leftThisMessage) *leftThisMessage = 0;
  return TRUE_;
}

}  // namespace Kavrel::Platform
