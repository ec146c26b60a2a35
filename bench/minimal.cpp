// The floor for race-demo's memory: a C++ program that writes one line through std::cout,
// built and linked as race-demo is.
#include <iostream>

int main() { std::cout << "\n"; }
