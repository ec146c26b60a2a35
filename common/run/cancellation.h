// A request to stop work early, from a signal handler or another thread, that a runner can
// wait on with poll beside its other descriptors: once cancelled, it stays readable.
#ifndef RACE_DEMO_CANCELLATION_H
#define RACE_DEMO_CANCELLATION_H

namespace run_program {

class Cancellation {
 public:
  Cancellation();  // throws std::system_error when no pipe can be made
  ~Cancellation();
  Cancellation(Cancellation const&) = delete;
  Cancellation& operator=(Cancellation const&) = delete;

  // Async-signal-safe; cancelling twice is cancelling once.
  void cancel() const;
  bool cancelled() const;
  // Readable from the moment of cancel() on.
  int descriptor() const { return readEnd_; }

 private:
  int readEnd_ = -1;
  int writeEnd_ = -1;
};

}  // namespace run_program

#endif
