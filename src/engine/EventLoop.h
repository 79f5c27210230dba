// One event loop on one thread: the sockets of its clients on epoll, one timer per client, and
// a way in for other threads. A client is a small state machine (a virtual user) that the loop
// calls back when its socket is ready, when its timer is due, and when the owner asks every
// client to stop waiting for time. Clients never block the loop: they wait by returning.
#pragma once

#include <sys/epoll.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace corvane {

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;

  class Client {
   public:
    virtual ~Client() = default;
    // The loop has taken the client; from now on it runs on the loop's thread alone.
    virtual void onStart(EventLoop& loop) = 0;
    // The watched socket is readable, writable, closed or failed (epoll's event bits).
    virtual void onReady(std::uint32_t events) = 0;
    // The client's timer is due.
    virtual void onTimer() = 0;
    // The owner asked every client to stop: time it would wait for nothing but itself (its
    // pauses) ends now.
    virtual void onStop() = 0;

   private:
    friend class EventLoop;
    Clock::time_point due_{};
    int heapIndex_ = -1;  // place in the timer heap, -1 while no timer is set
  };

  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // 0, or the system's reason (errno) why the loop could not be made.
  int error() const { return error_; }

  // Runs the loop on the calling thread until quit(); the clients are kept until the loop is
  // destroyed, so that an event already taken for a client that has finished finds it.
  void run();

  // Any thread: hands a client to the loop, which starts it on its own thread.
  void adopt(std::unique_ptr<Client> client);
  // Any thread: every client's onStop(), on the loop's thread.
  void stopClients();
  // Any thread: run() returns once it has handled what was handed over before.
  void quit();

  // The loop's thread only. Sockets are watched edge-triggered for input and hang-ups, and for
  // room to write only while `writable` is asked for.
  bool watch(int fd, Client& client, bool writable = false);
  bool rewatch(int fd, Client& client, bool writable);
  // Sets the client's one timer, replacing the one it had.
  void startTimer(Client& client, Clock::time_point due);
  void cancelTimer(Client& client);
  // A buffer for reads, shared by the loop's clients (one runs at a time).
  char* readBuffer() { return readBuffer_.get(); }
  static constexpr std::size_t kReadBufferSize = 64 * 1024;

 private:
  // Adds the socket to the watched ones or changes how it is watched (EPOLL_CTL_ADD or _MOD).
  bool setWatch(int operation, int fd, Client& client, bool writable);
  // Called with `lock` held on lock_; releases it.
  void wake(std::unique_lock<std::mutex>& lock);
  void takeHandedOver();
  void fireDueTimers();
  // The timer heap, ordered by due time; each client knows its own place in it.
  void heapUp(std::size_t index);
  void heapDown(std::size_t index);
  void heapPlace(std::size_t index, Client* client);
  void heapRemove(Client& client);

  int epoll_ = -1;
  int wakeFd_ = -1;
  int error_ = 0;
  bool quitting_ = false;
  std::vector<std::unique_ptr<Client>> clients_;
  std::vector<Client*> heap_;
  std::unique_ptr<char[]> readBuffer_;

  std::mutex lock_;  // guards what other threads hand over
  std::vector<std::unique_ptr<Client>> incoming_;
  bool stopWanted_ = false;
  bool quitWanted_ = false;
  bool woken_ = false;  // the wake descriptor has been written and not yet read
};

}  // namespace corvane
