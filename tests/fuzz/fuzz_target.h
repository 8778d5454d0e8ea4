// The entry point that libFuzzer calls, and that replay_main.cpp calls for
// each file of a corpus; every fuzz target defines it once.
#ifndef TOVAREL_TESTS_FUZZ_FUZZ_TARGET_H
#define TOVAREL_TESTS_FUZZ_FUZZ_TARGET_H

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

#endif
