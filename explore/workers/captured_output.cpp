// Linked into every worker library that race-explore builds. The library is linked with
// --wrap=_ZSt4cout, so that its std::cout is the stream here, whose every character reaches
// the simulation that runs the workers, and nothing else in the process can write into it.
// A copy of the library loaded for each simulation has a stream of its own. A worker that
// prints without holding the lock first stops at a point of choice, since the order of two
// such prints is the workers' race as much as any step's.
#include <ostream>
#include <streambuf>

extern "C" {
void race_print(char const* text, std::size_t size);
bool race_print_ends_step();
void race_print_point();
void race_print_elsewhere(char const* stream);
}

// The process's own std::cerr and std::clog, past --wrap.
extern std::ostream realCerr __asm__("__real__ZSt4cerr");
extern std::ostream realClog __asm__("__real__ZSt4clog");

namespace {

class SimulationOutput : public std::streambuf {
 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      char const character = traits_type::to_char_type(c);
      if (race_print_ends_step()) {
        race_print_point();
      }
      race_print(&character, 1);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(char const* text, std::streamsize size) override {
    if (race_print_ends_step()) {
      race_print_point();
    }
    race_print(text, static_cast<std::size_t>(size));
    return size;
  }
};

// std::cerr and std::clog: refused to worker code, which race-explore cannot show them from;
// what race-demo's driver writes there goes to the process's own.
class ElsewhereOutput : public std::streambuf {
 public:
  ElsewhereOutput(char const* name, std::ostream& real) : name_(name), real_(real) {}

 protected:
  int_type overflow(int_type c) override {
    race_print_elsewhere(name_);
    return traits_type::eq_int_type(c, traits_type::eof())
               ? traits_type::not_eof(c)
               : real_.rdbuf()->sputc(traits_type::to_char_type(c));
  }
  std::streamsize xsputn(char const* text, std::streamsize size) override {
    race_print_elsewhere(name_);
    return real_.rdbuf()->sputn(text, size);
  }
  int sync() override { return real_.rdbuf()->pubsync(); }

 private:
  char const* name_;
  std::ostream& real_;
};

SimulationOutput output;
ElsewhereOutput errors("std::cerr", realCerr);
ElsewhereOutput log("std::clog", realClog);

}  // namespace

__attribute__((visibility("hidden")))
std::ostream simulatedCout __asm__("__wrap__ZSt4cout")(&output);
__attribute__((visibility("hidden")))
std::ostream simulatedCerr __asm__("__wrap__ZSt4cerr")(&errors);
__attribute__((visibility("hidden"))) std::ostream simulatedClog __asm__("__wrap__ZSt4clog")(&log);
