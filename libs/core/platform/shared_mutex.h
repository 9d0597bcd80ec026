// A reader-writer lock that holds on every system. On Windows the C++
// library's std::shared_mutex of the mingw-w64 build sits on winpthreads'
// pthread_rwlock, which lets two writers (or a writer and readers) in at
// once under contention; there the lock is a slim reader-writer lock of the
// system (shared_mutex_windows.cpp). Use with std::unique_lock and
// std::shared_lock like std::shared_mutex.
#pragma once

#include <shared_mutex>  // std::shared_lock

#if defined(_WIN32)

namespace velkor::platform {

class SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();
  void lock_shared();
  bool try_lock_shared();
  void unlock_shared();

 private:
  void* state_ = nullptr;  // an SRWLOCK (one pointer; SRWLOCK_INIT is all zero)
};

}  // namespace velkor::platform

#else

namespace velkor::platform {
using SharedMutex = std::shared_mutex;
}  // namespace velkor::platform

#endif
