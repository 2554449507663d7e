#include "app/SynchronizationObject.h"

#include "platform/kernel/Handles.h"

namespace Kavrel {

SynchronizationObject::~SynchronizationObject() { Clear(); }

void SynchronizationObject::Clear() {
  // Exchanged, so that a Quit on a worker and the clean-up at exit never close twice.
  if (Platform::HANDLE handle = m_handle.exchange(nullptr)) Platform::CloseHandle(handle);
}

void SynchronizationObject::Attach(Platform::HANDLE handle) {
  if (Platform::HANDLE old = m_handle.exchange(handle)) Platform::CloseHandle(old);
}

}  // namespace Kavrel
