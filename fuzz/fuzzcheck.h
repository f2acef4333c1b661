// What the fuzz targets share: a check that stops the run with a message
// (libFuzzer keeps the input that made it fail), and the entry point that
// both libFuzzer and the corpus replay call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

#define FUZZ_REQUIRE(cond, what)                                            \
  do {                                                                      \
    if (!(cond)) {                                                          \
      fprintf(stderr, "%s:%d: %s (%s)\n", __FILE__, __LINE__, what, #cond); \
      abort();                                                              \
    }                                                                       \
  } while (0)
