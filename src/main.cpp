// race-demo's entry. The program takes no input: its arguments are ignored.
#include "driver.h"

int main() { return raceDemo("race-demo"); }
