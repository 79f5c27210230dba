// The event loops that carry the virtual users of one run: one thread each, made when the run
// begins and ended with it. This is the one place that knows the loops' threads; a user is
// handed to a loop and sees nothing but the loop's calls.
#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "engine/EventLoop.h"

namespace corvane {

class EventLoops {
 public:
  // One loop per core for `wanted` 0 (less one when `serverHere`); never more loops than
  // `users`, never fewer than one unless the system refuses every thread (error() says why).
  EventLoops(int wanted, int users, bool serverHere = false);
  // Quits every loop and waits for its thread.
  ~EventLoops();
  EventLoops(const EventLoops&) = delete;
  EventLoops& operator=(const EventLoops&) = delete;

  // How many loops a run of `users` gets when `wanted` are asked for. 0 gives one per core, but
  // when the server runs on this computer (`serverHere`) it keeps a core for itself: the
  // loops would otherwise take turns on the server's core, and every turn is time the server
  // does not answer.
  static int CountFor(int wanted, int users, bool serverHere = false);
  // The cores this process may run on: the loops' default.
  static int CoresAvailable();

  int size() const { return static_cast<int>(loops_.size()); }
  EventLoop& loop(int index) { return *loops_[static_cast<std::size_t>(index)]; }
  // Which loop carries user `number` (from 1): users are dealt out in turn, so that every loop
  // carries its share however many users a rampup run adds.
  int loopOf(int number) const { return (number - 1) % size(); }
  // Why fewer loops run than were asked for (errno of the refused thread or descriptor); 0 when
  // all run.
  int error() const { return error_; }

  // Any thread: every loop's clients stop waiting for time (see EventLoop::stopClients).
  void stopClients();
  // Quits the loops and waits for their threads; the clients are freed with the loops.
  void stop();

 private:
  std::vector<std::unique_ptr<EventLoop>> loops_;
  std::vector<std::thread> threads_;
  int error_ = 0;
};

}  // namespace corvane
