#pragma once

#include <cstdio>
#include <cstdlib>

/** Stops the fuzzer on a broken invariant, as a crash would, with the condition printed. */
#define LUMIVOX_FUZZ_CHECK(condition)                                                           \
    do                                                                                          \
    {                                                                                           \
        if (! (condition))                                                                      \
        {                                                                                       \
            std::fprintf (stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                       \
        }                                                                                       \
    } while (false)
