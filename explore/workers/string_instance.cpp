// std::string's code, instantiated in the worker library so that it is compiled with the
// instrumentation that tells the simulation of each access (see CMakeLists.txt): the standard
// library's own copy would read and write the shared string unseen.
#include <string>

template class std::__cxx11::basic_string<char>;
