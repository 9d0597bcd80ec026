/*
 * Implements SharedMutex on the system's slim reader-writer lock, used in place inside the
 * object's one pointer, so nothing is created or freed. The lock is not recursive, and each
 * release must match the mode it was taken in.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/shared_mutex.h"

namespace velkor::platform {

// srw() treats the void* member as an SRWLOCK, so the sizes must agree.
static_assert(sizeof(SRWLOCK) == sizeof(void*), "an SRWLOCK is one pointer");

namespace {
PSRWLOCK srw(void** state) { return reinterpret_cast<PSRWLOCK>(state); }
}  // namespace

void SharedMutex::lock() { AcquireSRWLockExclusive(srw(&state_)); }
bool SharedMutex::try_lock() { return TryAcquireSRWLockExclusive(srw(&state_)) != 0; }
void SharedMutex::unlock() { ReleaseSRWLockExclusive(srw(&state_)); }
void SharedMutex::lock_shared() { AcquireSRWLockShared(srw(&state_)); }
bool SharedMutex::try_lock_shared() { return TryAcquireSRWLockShared(srw(&state_)) != 0; }
void SharedMutex::unlock_shared() { ReleaseSRWLockShared(srw(&state_)); }

}  // namespace velkor::platform
